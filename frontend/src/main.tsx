import '@fontsource/heebo/latin-400.css';
import '@fontsource/heebo/latin-500.css';
import '@fontsource/heebo/latin-600.css';
import '@fontsource/heebo/latin-700.css';
import '@fontsource/jetbrains-mono/latin-400.css';
import '@fontsource/montserrat/latin-400.css';
import '@fontsource/montserrat/latin-500.css';
import '@fontsource/montserrat/latin-600.css';
import '@fontsource/roboto-mono/latin-400.css';
import '@fontsource/roboto-mono/latin-700.css';
import { CssBaseline, ThemeProvider } from '@mui/material';
import { createRoot } from 'react-dom/client';
import { App } from './shell/App';
import { DaemonProvider } from './shell/DaemonContext';
import { LauncherStreamProvider } from './shell/LauncherStreamContext';
import { theme } from './ui/theme';

createRoot(document.getElementById('root')!).render(
  <ThemeProvider theme={theme}>
    <CssBaseline />
    <DaemonProvider>
      <LauncherStreamProvider>
        <App />
      </LauncherStreamProvider>
    </DaemonProvider>
  </ThemeProvider>,
);
