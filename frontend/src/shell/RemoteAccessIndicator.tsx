import {
  Divider,
  IconButton,
  keyframes,
  ListItemText,
  Menu,
  MenuItem,
  Tooltip,
} from '@mui/material';
import { useEffect, useState } from 'react';
import { get } from '@/api/http';
import type { RemoteAccessStatus } from '@/api/records';
import { PORTAL_LABEL, WEB_TERMINAL_LABEL } from '@/settings';
import { CloudDoneIcon } from '@/ui/icons';

/** The window event that announces a new registration. */
export const REMOTE_ACCESS_CHANGED = 'remote-access-changed';

const breathe = keyframes({
  '0%, 100%': { opacity: 0.78 },
  '50%': { opacity: 1, transform: 'scale(1.06)' },
});

export function RemoteAccessIndicator() {
  const [access, setAccess] = useState<RemoteAccessStatus>();
  const [anchor, setAnchor] = useState<HTMLElement>();

  useEffect(() => {
    const refresh = () => void get<RemoteAccessStatus>('remote-access').then(setAccess, () => {});
    refresh();
    window.addEventListener(REMOTE_ACCESS_CHANGED, refresh);
    return () => window.removeEventListener(REMOTE_ACCESS_CHANGED, refresh);
  }, []);

  const insidePortal = window.location.hostname.startsWith(`${PORTAL_LABEL}.`);
  if (access?.status !== 'registered' || !access.tenant_domain || insidePortal) return null;

  const { tenant_domain: tenant, launcher_id: id } = access;
  const close = () => setAnchor(undefined);
  const link = (primary: string, secondary: string, href: string) => (
    <MenuItem component="a" href={href} target="_blank" rel="noopener noreferrer" onClick={close}>
      <ListItemText primary={primary} secondary={secondary} />
    </MenuItem>
  );
  return (
    <>
      <Tooltip title={`Connected to ${tenant}`} describeChild>
        <IconButton
          aria-label="Tenant connection menu"
          aria-haspopup="menu"
          onClick={(event) => setAnchor(event.currentTarget)}
          sx={{ color: '#ffffffd9', '&:hover': { color: '#fff', bgcolor: '#ffffff1f' } }}
        >
          <CloudDoneIcon sx={{ fontSize: 22, animation: `${breathe} 3s ease-in-out infinite` }} />
        </IconButton>
      </Tooltip>
      <Menu
        open={!!anchor}
        anchorEl={anchor}
        onClose={close}
        anchorOrigin={{ vertical: 'bottom', horizontal: 'right' }}
        transformOrigin={{ vertical: 'top', horizontal: 'right' }}
      >
        {link('Portal', tenant, `https://${PORTAL_LABEL}.${tenant}/${id ? `${id}/` : ''}`)}
        {id && <Divider />}
        {id &&
          link(
            'SSH',
            'Browser terminal (recorded)',
            `https://${WEB_TERMINAL_LABEL}.${tenant}/web?proc_id=${encodeURIComponent(id)}&component_type=launcher`,
          )}
      </Menu>
    </>
  );
}
