import { Box, Card, Stack, Typography } from '@mui/material';
import { colors } from '@/ui/theme';
import { Dot, Row, Spacer, Spinner } from '@/ui/widgets';
import { mayBeWorking, retryPending, styleOf } from './componentsShared';
import { FsmPipeline } from './FsmPipeline';
import { type ComponentView, DownloadBar, ExpandToggle, InfoRow, useProgress } from './parts';
import { ProcessCharts } from './ProcessCharts';

export function ComponentCard({ view, newVersion }: { view: ComponentView; newVersion?: string }) {
  const { component, expanded } = view;
  const { uptime, activity, download } = useProgress(view);
  const { color, label, Icon } = styleOf(component.state);
  const running = component.state === 'running';

  function renderNews() {
    if (download) return <DownloadBar download={download} height={4} />;
    if (activity) {
      return (
        <Row sx={{ color }}>
          {(retryPending(component) || mayBeWorking(component)) && <Spinner size={14} />}
          <Box sx={{ color: 'text.secondary' }}>{activity}</Box>
        </Row>
      );
    }
    return (
      running &&
      newVersion && (
        <Row sx={{ color: 'primary.main', fontWeight: 500 }}>
          <Dot color={colors.accent} pulseSeconds={2} />v{newVersion} available
        </Row>
      )
    );
  }

  return (
    <Card component="section" aria-label={component.name}>
      <Stack spacing={2} sx={{ p: 2.5 }}>
        <Row sx={{ minHeight: 32, fontSize: 13 }}>
          <Icon titleAccess={label} fontSize="small" sx={{ color }} />
          <Typography variant="h5" sx={{ fontWeight: 600 }}>
            {component.name}
          </Typography>
          {(running || expanded) && <ExpandToggle view={view} />}
          <Spacer />
          {renderNews()}
        </Row>
        <FsmPipeline component={component} />
        {expanded && <ProcessCharts component={component} height={100} />}
        <InfoRow view={view} uptime={uptime} />
      </Stack>
    </Card>
  );
}
