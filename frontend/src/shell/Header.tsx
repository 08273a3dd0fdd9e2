import { Box, Typography } from '@mui/material';
import { colors, fonts } from '@/ui/theme';
import { Row } from '@/ui/widgets';
import { RemoteAccessIndicator } from './RemoteAccessIndicator';

export function Header({ title }: { title: string }) {
  return (
    <Box
      component="header"
      sx={{
        display: 'grid',
        gridTemplateColumns: '1fr auto 1fr',
        alignItems: 'center',
        flex: '0 0 56px',
        px: 2,
        color: '#fff',
        bgcolor: colors.navy,
      }}
    >
      <Row sx={{ minWidth: 100, maxWidth: 200, height: 36 }}>
        <CompanyLogo />
      </Row>
      <Typography variant="h1" align="center" sx={{ letterSpacing: '-0.2pt', lineHeight: 1.13 }}>
        {title}
      </Typography>
      <Row sx={{ justifyContent: 'flex-end' }}>
        <RemoteAccessIndicator />
        {/* The tenant portal mounts its own widgets here. */}
        <Row id="tq-tenant-widgets" />
      </Row>
    </Box>
  );
}

export function CompanyLogo({ type = 'white' }: { type?: 'white' | 'regular' }) {
  return (
    <svg
      role="img"
      aria-label="Tovak"
      height={32}
      viewBox="0 0 116 32"
      color={type === 'white' ? '#fff' : colors.navy}
    >
      <g
        fill="none"
        stroke="currentColor"
        strokeWidth={2.5}
        strokeLinecap="round"
        strokeLinejoin="round"
      >
        <rect x={3} y={3} width={26} height={26} rx={7} />
        <path d="M10 11.5h12M16 11.5V22" />
      </g>
      <text
        x={38}
        y={23}
        fill="currentColor"
        fontFamily={fonts.heading}
        fontWeight={600}
        fontSize={20}
      >
        tovak
      </text>
    </svg>
  );
}
