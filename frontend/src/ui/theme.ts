import { createTheme, keyframes } from '@mui/material';

export const fonts = {
  body: 'Heebo, sans-serif',
  heading: 'Montserrat, sans-serif',
  log: '"Roboto Mono", monospace',
  mono: '"JetBrains Mono", monospace',
};

export const colors = {
  accent: '#007E7F',
  navy: '#064c66',
  teal: '#009688',
  tealLight: '#4db6ac',
  tealPale: '#b2dfdb',
  amber: '#FFB74D',
  red: '#e41c1c',
  rose: '#f24465',
  grey: '#6B7280',
  panel: '#FAFBFC',
};

export const pulse = keyframes({ '50%': { opacity: 0.35 } });

export const theme = createTheme({
  palette: {
    primary: { main: colors.accent, dark: '#004c4c', light: '#339899' },
    secondary: { main: colors.navy, dark: '#053d52', light: '#387085' },
    success: { main: colors.accent, dark: '#006566', light: '#339899' },
    error: { main: colors.red, dark: '#b61616', light: '#e94949' },
    warning: { main: colors.amber, dark: '#F9A825', light: '#FFD54F' },
    background: { default: '#F9FBFF', paper: '#FFFFFF' },
    text: { primary: '#212121', secondary: '#616161' },
    action: { disabled: '#D1D1D1', disabledBackground: '#D1D1D1' },
    divider: '#E7EAED',
  },
  typography: {
    fontFamily: fonts.body,
    h1: { fontFamily: fonts.heading, fontWeight: 500, fontSize: '1rem' },
    h4: { fontFamily: fonts.heading, fontWeight: 600, fontSize: '1.5rem' },
    h5: { fontFamily: fonts.heading, fontWeight: 500, fontSize: '1.25rem' },
    h6: { fontFamily: fonts.heading, fontWeight: 500, fontSize: '1.0625rem' },
  },
  components: {
    MuiCssBaseline: {
      styleOverrides: {
        html: { height: '100%', fontSize: 16 },
        body: { margin: 0, padding: 0, fontSize: 16 },
        '#root': { minHeight: '100vh', display: 'flex', flexDirection: 'column' },
        '.MuiButtonBase-root.Mui-focusVisible': {
          outline: `2px solid ${colors.tealLight}`,
          outlineOffset: -1,
        },
        '@media (prefers-reduced-motion: reduce)': {
          '*': { animationIterationCount: '1 !important' },
        },
      },
    },
    MuiButton: {
      defaultProps: { disableElevation: true },
      styleOverrides: {
        root: { textTransform: 'none', borderRadius: 6, paddingInline: 16, whiteSpace: 'nowrap' },
        contained: { '&.Mui-disabled': { color: '#fff' } },
        sizeLarge: { paddingBlock: 10 },
      },
    },
    MuiCard: {
      styleOverrides: {
        root: {
          borderRadius: 12,
          boxShadow: '0px 1px 3px rgba(0, 0, 0, 0.1), 0px 1px 2px rgba(0, 0, 0, 0.06)',
        },
      },
    },
    MuiSkeleton: {
      styleOverrides: { root: { backgroundColor: '#E7EAED' }, rounded: { borderRadius: 12 } },
    },
    MuiTextField: { defaultProps: { size: 'small', fullWidth: true } },
    MuiTypography: {
      defaultProps: {
        variantMapping: { h4: 'h2', h5: 'h2', h6: 'h3', subtitle1: 'div', subtitle2: 'div' },
      },
    },
  },
});
