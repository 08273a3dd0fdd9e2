import { Box, ButtonBase, Collapse, Typography } from '@mui/material';
import { type ReactNode, useState } from 'react';
import { ExpandMoreIcon } from '@/ui/icons';
import { Caption, Row } from '@/ui/widgets';
import { areaOf, type Parameter } from './parameters';

/** The style of the amber bar at the left of something that holds unsaved edits. */
export function unsavedBar(unsaved: boolean | undefined) {
  return { ml: -2, pl: '13px', borderLeft: `3px solid ${unsaved ? '#F59E0B' : 'transparent'}` };
}

interface SettingRowProps {
  label: string;
  /** Icons, chips and links that follow the label. */
  marks?: ReactNode;
  description?: ReactNode;
  unsaved?: boolean;
  children: ReactNode;
}

export function SettingRow({ label, marks, description, unsaved, children }: SettingRowProps) {
  return (
    <Box
      sx={{
        display: 'grid',
        gridTemplateColumns: {
          xs: '1fr',
          sm: 'minmax(0, 1fr) minmax(0, 1fr)',
          md: '343px minmax(0, 1fr)',
        },
        gap: '8px 24px',
        alignItems: 'start',
        mb: 2.5,
        ...unsavedBar(unsaved),
      }}
    >
      <Box sx={{ pt: description ? 0 : 1.25, overflowWrap: 'anywhere' }}>
        <Row sx={{ flexWrap: 'wrap', rowGap: 0 }}>
          <Typography variant="body2" sx={{ fontWeight: 500 }}>
            {label}
          </Typography>
          {marks}
        </Row>
        <Caption>{description}</Caption>
      </Box>
      <div>{children}</div>
    </Box>
  );
}

export function Chevron({ open }: { open: boolean }) {
  return (
    <ExpandMoreIcon
      fontSize="small"
      sx={{ transition: 'transform 0.2s', transform: open ? 'none' : 'rotate(-90deg)' }}
    />
  );
}

/** The parameters of each of `areas`, in that order, under headers that fold them away. */
export function AreaGroups({
  areas,
  parameters,
  renderRow,
}: {
  areas: string[];
  parameters: Parameter[];
  renderRow(parameter: Parameter): ReactNode;
}) {
  return areas.map((area) => {
    const members = parameters.filter((parameter) => areaOf(parameter) === area);
    return (
      members.length > 0 && (
        <AreaGroup key={area} title={`${area.toUpperCase()} (${members.length})`}>
          {members.map(renderRow)}
        </AreaGroup>
      )
    );
  });
}

function AreaGroup({ title, children }: { title: string; children: ReactNode }) {
  const [open, setOpen] = useState(true);
  return (
    <div>
      <ButtonBase
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        sx={{
          width: '100%',
          justifyContent: 'flex-start',
          gap: 0.5,
          py: 1,
          mb: 2,
          borderBottom: 1,
          borderColor: 'divider',
          color: 'text.secondary',
          font: 'inherit',
          fontSize: 12,
          fontWeight: 600,
          letterSpacing: 0.6,
        }}
      >
        <Chevron open={open} />
        {title}
      </ButtonBase>
      <Collapse in={open}>{children}</Collapse>
    </div>
  );
}
