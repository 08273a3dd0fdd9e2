import { Card } from '@mui/material';
import { useEffect, useState } from 'react';
import { apiUrl } from '@/api/basePath';
import { get, logFailure } from '@/api/http';
import { useStoredState } from '@/lib/hooks';
import { useLauncherEvent } from '@/shell/LauncherStreamContext';
import { DownloadIcon } from '@/ui/icons';
import { colors } from '@/ui/theme';
import { IconAction, Row, Spacer } from '@/ui/widgets';
import { FilterBar } from './FilterBar';
import { filterQuery, type Filters, rangeLabel, reviveFilters, withComponents } from './filters';
import type { LogLine } from './lines';
import { LogList } from './LogList';
import { SearchBox, SearchResults, useSearch } from './Search';
import { useLogLines } from './useLogLines';

export function LogsPage() {
  const [filters, setFilters] = useStoredState('sessionStorage', 'logs_filters', reviveFilters);
  const change = (changes: Partial<Filters>) => setFilters((last) => ({ ...last, ...changes }));
  const follow = (followMode: boolean) => change({ followMode });
  const log = useLogLines(filters);
  const [highlighted, setHighlighted] = useState<LogLine>();
  const search = useSearch(filters, () => {
    follow(false);
    setHighlighted(undefined);
  });

  async function fetchComponents() {
    const reply = await get<{ components: string[] | null }>('logs/components').catch(
      logFailure('Failed to fetch log components:'),
    );
    if (reply) setFilters((last) => withComponents(last, reply.components ?? []));
  }
  useEffect(() => void fetchComponents(), []);
  useLauncherEvent('stateChange', fetchComponents);

  function jumpTo(match: LogLine) {
    follow(false);
    setHighlighted(match);
    log.jumpTo(match);
  }

  const selected = filters.selectedComponents.length > 0;
  const exportLogs = () =>
    window.open(
      apiUrl('logs/export', { ...filterQuery(filters), q: search.results?.query }),
      '_blank',
    );

  return (
    <Card sx={{ display: 'flex', flexDirection: 'column', height: '100%', minHeight: 360 }}>
      <FilterBar filters={filters} onChange={change}>
        <SearchBox search={search} />
        <IconAction title="Export filtered logs" disabled={!selected} onClick={exportLogs}>
          <DownloadIcon fontSize="small" />
        </IconAction>
      </FilterBar>
      {search.results && (
        <SearchResults {...search.results} onClear={search.clear} onChoose={jumpTo} />
      )}
      <LogList
        log={log}
        emptyText={selected ? 'No logs available' : 'Select components to view logs'}
        needle={search.results?.query}
        highlighted={highlighted}
        following={filters.followMode}
        onFollow={follow}
      />
      <StatusBar filters={filters} lineCount={log.lines.length} />
    </Card>
  );
}

function StatusBar({
  filters: { selectedComponents, timeRange },
  lineCount,
}: {
  filters: Filters;
  lineCount: number;
}) {
  const count = selectedComponents.length;
  return (
    <Row
      sx={{
        px: 2,
        py: 0.75,
        borderTop: 1,
        borderColor: 'divider',
        bgcolor: colors.panel,
        fontSize: 12,
        color: 'text.secondary',
      }}
    >
      <span>
        {count === 0
          ? 'No components selected'
          : `${count} component${count > 1 ? 's' : ''} selected`}
      </span>
      {timeRange.preset !== 'all' && <span>• Time filter: {rangeLabel(timeRange)}</span>}
      <Spacer />
      <span>{lineCount > 0 ? `${lineCount.toLocaleString()} lines loaded` : 'No logs'}</span>
    </Row>
  );
}
