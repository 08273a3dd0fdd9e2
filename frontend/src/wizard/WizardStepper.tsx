import { Box, keyframes, Typography } from '@mui/material';
import { RocketLaunchIcon } from '@/ui/icons';
import { colors } from '@/ui/theme';
import { type StepKey, STEPS } from './steps';

const CIRCLE = 52;
const LINE = 155;
const MOTION = '0.4s cubic-bezier(0.4, 0, 0.2, 1)';
const slideIn = keyframes({ from: { opacity: 0, transform: 'translateX(-10px)' } });
const growIn = keyframes({ from: { opacity: 0, transform: 'scale(0.8)' } });

/** Steps that are not among `keys` stay in the row, collapsed, so that they can animate. */
export function WizardStepper({ keys, activeIndex }: { keys: StepKey[]; activeIndex: number }) {
  return (
    <Box
      component="ol"
      aria-label="Setup steps"
      sx={{ display: 'flex', justifyContent: 'center', listStyle: 'none', m: 0, p: 0 }}
    >
      {STEPS.map(({ key, label }) => {
        const index = keys.indexOf(key);
        const shown = index >= 0;
        const active = index === activeIndex;
        const last = key === 'launch';
        return (
          <Box
            component="li"
            key={key}
            aria-current={active ? 'step' : undefined}
            sx={{
              display: 'flex',
              minWidth: 0,
              flex: last ? 'none' : `0 1 ${shown ? CIRCLE + LINE : 0}px`,
              transition: `all ${MOTION}`,
              ...(shown
                ? { animation: `${slideIn} ${MOTION}` }
                : { opacity: 0, visibility: 'hidden', transform: 'translateX(10px)' }),
            }}
          >
            <Box
              sx={{
                flex: `0 0 ${CIRCLE}px`,
                width: CIRCLE,
                display: 'grid',
                justifyContent: 'center',
                justifyItems: 'center',
                gap: 1.5,
                alignContent: 'start',
              }}
            >
              <StepCircle active={active}>
                {last ? (
                  <RocketLaunchIcon />
                ) : (
                  <Box key={index} sx={{ animation: `${growIn} 0.3s` }}>
                    {shown && index + 1}
                  </Box>
                )}
              </StepCircle>
              <Typography
                variant="body2"
                align="center"
                sx={{ minWidth: 80, width: 'min-content', fontWeight: 500, lineHeight: 1.3 }}
              >
                {label}
              </Typography>
            </Box>
            {!last && (
              <Box
                sx={{ flex: 1, height: '1px', mt: `${CIRCLE / 2}px`, bgcolor: colors.tealLight }}
              />
            )}
          </Box>
        );
      })}
    </Box>
  );
}

function StepCircle({ active, children }: { active: boolean; children: React.ReactNode }) {
  return (
    <Box
      sx={{
        display: 'grid',
        placeItems: 'center',
        width: CIRCLE,
        height: CIRCLE,
        borderRadius: '50%',
        border: `2px solid ${colors.tealLight}`,
        fontSize: 20,
        fontWeight: 500,
        transition: `all ${MOTION}`,
        ...(active
          ? { color: '#fff', bgcolor: colors.tealLight, transform: 'scale(1.05)' }
          : { color: colors.tealLight }),
      }}
    >
      {children}
    </Box>
  );
}
