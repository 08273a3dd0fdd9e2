import { Box, Stack } from '@mui/material';
import type { ComponentType } from 'react';
import { useStoredState } from '@/lib/hooks';
import { ComponentsPage } from './components/ComponentsPage';
import { ConfigurationPage } from './configuration/ConfigurationPage';
import { type DashboardPage, DashboardNav, PAGE_LABELS } from './DashboardNav';
import { LogsPage } from './logs/LogsPage';
import { MaintenancePage } from './maintenance/MaintenancePage';
import { StatusPage } from './system/StatusPage';
import { useOverview } from './useOverview';

const PAGES: Record<DashboardPage, ComponentType> = {
  components: ComponentsPage,
  logs: LogsPage,
  status: StatusPage,
  maintenance: MaintenancePage,
  configuration: ConfigurationPage,
};

export function OperatingDashboard() {
  const [page, setPage] = useStoredState('sessionStorage', 'dashboard_tab', (stored) =>
    stored && Object.hasOwn(PAGES, stored) ? (stored as DashboardPage) : 'components',
  );
  // Only the active page is mounted: hidden ones would use up the browser's few connections.
  const Page = PAGES[page];
  return (
    <Stack sx={{ height: '100%' }}>
      <DashboardNav page={page} onPageChange={setPage} {...useOverview()} />
      <Box
        key={page}
        role="tabpanel"
        aria-label={PAGE_LABELS[page]}
        sx={{ flex: 1, minHeight: 0, overflow: 'auto', position: 'relative', p: 3 }}
      >
        <Page />
      </Box>
    </Stack>
  );
}
