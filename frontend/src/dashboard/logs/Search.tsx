import { Box, Button, ButtonBase, Chip, TextField } from '@mui/material';
import { type FormEvent, useEffect, useRef, useState } from 'react';
import { get, logFailure } from '@/api/http';
import { CloseIcon, SearchIcon } from '@/ui/icons';
import { fonts } from '@/ui/theme';
import { Caption, IconAction, Row, Spacer, Spinner } from '@/ui/widgets';
import { componentColor, filterQuery, type Filters, levelColor } from './filters';
import { type LogLine, shortTimestamp } from './lines';
import { highlightText } from './text';

const MAX_MATCHES = 100;

interface Results {
  query: string;
  matches: LogLine[];
}

export function useSearch(filters: Filters, onStart: () => void) {
  const [text, setText] = useState('');
  const [results, setResults] = useState<Results>();
  const [searching, setSearching] = useState(false);
  const running = useRef<AbortController>(undefined);
  const query = text.trim();
  const possible = query !== '' && !searching && filters.selectedComponents.length > 0;

  function dropResults() {
    running.current?.abort();
    setResults(undefined);
  }
  useEffect(
    () => dropResults,
    [JSON.stringify([filters.selectedComponents, filters.selectedLevels, filters.timeRange])],
  );

  async function find(event: FormEvent) {
    event.preventDefault();
    if (!possible) return;
    onStart();
    setSearching(true);
    const { signal } = (running.current = new AbortController());
    const reply = await get<{ matches: LogLine[] | null }>('logs/search', {
      query: { q: query, limit: MAX_MATCHES, ...filterQuery(filters) },
      signal,
    }).catch(logFailure('Failed to search logs:'));
    if (reply) setResults({ query, matches: reply.matches ?? [] });
    setSearching(false);
  }

  function clear() {
    setText('');
    dropResults();
  }

  return { text, setText, results, searching, possible, find, clear };
}

export function SearchBox({ search }: { search: ReturnType<typeof useSearch> }) {
  return (
    <Box
      component="form"
      role="search"
      onSubmit={search.find}
      sx={{ display: 'flex', gap: 1, flex: '0 1 360px', minWidth: 0 }}
    >
      <TextField
        placeholder="Search..."
        value={search.text}
        onChange={(event) => search.setText(event.target.value)}
        slotProps={{
          htmlInput: { 'aria-label': 'Search logs' },
          input: {
            sx: { height: 32, px: 1, gap: 0.5, fontSize: 13, bgcolor: 'background.paper' },
            startAdornment: <SearchIcon color="action" sx={{ fontSize: 18 }} />,
            endAdornment: search.text && (
              <IconAction title="Clear search" onClick={search.clear}>
                <CloseIcon sx={{ fontSize: 14 }} />
              </IconAction>
            ),
          },
        }}
      />
      <Button
        type="submit"
        size="small"
        variant="contained"
        aria-label="Find"
        disabled={!search.possible}
      >
        {search.searching ? <Spinner /> : 'Find'}
      </Button>
    </Box>
  );
}

export function SearchResults({
  query,
  matches,
  onClear,
  onChoose,
}: Results & { onClear(): void; onChoose(match: LogLine): void }) {
  return (
    <Box
      component="section"
      aria-label="Search results"
      sx={{ borderBottom: 1, borderColor: 'divider', bgcolor: '#F0F7F7' }}
    >
      <Row sx={{ px: 2, py: 0.5, fontSize: 13, fontWeight: 500 }}>
        Search Results for "{query}"
        <Chip
          size="small"
          color="primary"
          label={`${matches.length} ${matches.length === 1 ? 'match' : 'matches'}`}
          sx={{ height: 20 }}
        />
        {matches.length >= MAX_MATCHES && <Caption>(showing first 100)</Caption>}
        <Spacer />
        <Button size="small" onClick={onClear}>
          Clear
        </Button>
      </Row>
      <Box sx={{ maxHeight: 150, overflowY: 'auto' }}>
        {matches.length === 0 && (
          <Box sx={{ px: 2, pb: 1 }}>
            <Caption>No matches found</Caption>
          </Box>
        )}
        {matches.map((match, index) => (
          <ButtonBase
            key={index}
            onClick={() => onChoose(match)}
            sx={{
              display: 'flex',
              width: '100%',
              gap: 1.5,
              px: 2,
              py: 0.5,
              justifyContent: 'flex-start',
              whiteSpace: 'nowrap',
              fontFamily: fonts.log,
              fontSize: 12,
              '&:hover': { bgcolor: 'action.hover' },
            }}
          >
            <span
              style={{ flex: '0 0 8px', height: 8, background: componentColor(match.component) }}
            />
            <span style={{ color: '#666' }}>
              {shortTimestamp(match.timestamp) || '----/--/-- --:--:--'}
            </span>
            <span
              style={{ flex: '0 0 32px', fontSize: 10, color: levelColor(match.level || 'INFO') }}
            >
              {match.level || 'INFO'}
            </span>
            <span style={{ overflow: 'hidden', textOverflow: 'ellipsis' }}>
              {highlightText(match.text, query)}
            </span>
          </ButtonBase>
        ))}
      </Box>
    </Box>
  );
}
