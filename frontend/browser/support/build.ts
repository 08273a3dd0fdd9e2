import { execFileSync } from 'node:child_process';
import { REPOSITORY, TALKATIVE_CONSOLE } from './paths';

export function setup() {
  const flags = ['--outDir', TALKATIVE_CONSOLE, '--minify=false', '--sourcemap=false'];
  execFileSync('npm', ['run', '--silent', 'build', '--', '--logLevel=error', ...flags], {
    cwd: `${REPOSITORY}/frontend`,
    env: { ...process.env, NODE_ENV: 'development' },
    stdio: 'inherit',
  });
}
