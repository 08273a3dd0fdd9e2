import { Alert, Button } from '@mui/material';
import { OptionCards } from '@/ui/choices';
import { InfoOutlinedIcon } from '@/ui/icons';
import { Busy, Row } from '@/ui/widgets';
import { StepFrame } from '../StepFrame';
import type { StepProps } from '../steps';
import { useWizard } from '../WizardContext';
import { COMPONENTS } from './selection';
import { SelectionStatus } from './SelectionStatus';
import { useSelection } from './useSelection';

/** The chosen card may lie a screen below the alert that reports its failure. */
const reveal = (alert: HTMLElement | null) => void alert?.scrollIntoView({ block: 'center' });

export function ComponentStep({ onNext, onBack }: StepProps) {
  const { component } = useWizard();
  const selection = useSelection();
  const { offer, resources } = selection;
  const insufficient = resources.result?.all_sufficient === false;

  const suggested = (key: string) => Number(key === offer.data?.suggested_component);
  const options = COMPONENTS.toSorted((a, b) => suggested(b.key) - suggested(a.key)).map(
    ({ key, label, description }) => {
      const availability = offer.data?.components?.[key];
      const unavailable = availability?.selectable === false;
      const reason = unavailable ? availability.disabled_reason : undefined;
      return {
        value: key,
        title: label,
        unavailable,
        tooltip: reason,
        caption: (
          <>
            {description}
            {reason && (
              <Row gap={0.5}>
                <InfoOutlinedIcon fontSize="inherit" />
                {reason}
              </Row>
            )}
          </>
        ),
        details: <SelectionStatus selection={selection} />,
      };
    },
  );

  return (
    <StepFrame
      title="Component Selection"
      intro="Select the Tovak component you want to install."
      onBack={onBack}
      backDisabled={selection.pkg.state.phase === 'downloading'}
      next={
        <Button
          size="large"
          variant="contained"
          color={insufficient ? 'warning' : 'primary'}
          disabled={!selection.complete}
          onClick={async () => (await selection.commit()) && onNext()}
        >
          {resources.checking ? 'Validating...' : insufficient ? 'Continue Anyway' : 'Continue'}
        </Button>
      }
    >
      {selection.error && (
        <Alert ref={reveal} severity="error" onClose={() => selection.setError('')}>
          {selection.error}
        </Alert>
      )}
      {offer.loading ? (
        <Busy>Loading component options...</Busy>
      ) : (
        <OptionCards
          label="Component"
          options={options}
          value={component}
          onChange={selection.choose}
        />
      )}
    </StepFrame>
  );
}
