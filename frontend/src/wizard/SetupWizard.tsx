import { Box, Card } from '@mui/material';
import { type ComponentType, useState } from 'react';
import { CertificatesStep } from './certificates/CertificatesStep';
import { ComponentStep } from './component/ComponentStep';
import { ConnectivityStep } from './connectivity/ConnectivityStep';
import { LaunchStep } from './launch/LaunchStep';
import { SettingsStep } from './settings/SettingsStep';
import { resumeStep, type StepKey, type StepProps, stepsFor } from './steps';
import { useWizard } from './WizardContext';
import { WizardStepper } from './WizardStepper';

const SCREENS: Record<StepKey, ComponentType<StepProps>> = {
  network: ConnectivityStep,
  component: ComponentStep,
  configuration: SettingsStep,
  certificates: CertificatesStep,
  launch: LaunchStep,
};

const column = { maxWidth: 1000, mx: 'auto', p: 4 };

export function SetupWizard() {
  const wizard = useWizard();
  // A key rather than a position, so that a step coming or going does not move the operator.
  const [activeKey, setActiveKey] = useState<StepKey>();
  if (wizard.isLoaded && !activeKey) setActiveKey(resumeStep(wizard));

  const keys = stepsFor(wizard).map((step) => step.key);
  const index = Math.max(0, keys.indexOf(activeKey ?? 'network'));
  const Screen = SCREENS[keys[index]!];
  const move = (by: number) => setActiveKey(keys[index + by] ?? keys[index]);

  return (
    <>
      <Box
        sx={{
          position: 'sticky',
          top: 0,
          zIndex: 1100,
          bgcolor: 'background.default',
          borderBottom: '1px solid rgb(221, 224, 228)',
        }}
      >
        <Box sx={column}>
          <WizardStepper keys={keys} activeIndex={index} />
        </Box>
      </Box>
      <Box sx={column}>
        {/* The margin keeps a control that the keyboard reaches clear of the sticky bar. */}
        <Card sx={{ '& :is(input, button)': { scrollMarginTop: 200 } }}>
          <Screen onNext={() => move(1)} onBack={() => move(-1)} />
        </Card>
      </Box>
    </>
  );
}
