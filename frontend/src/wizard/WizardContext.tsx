import {
  createContext,
  type ReactNode,
  useContext,
  useEffect,
  useState,
  useSyncExternalStore,
} from 'react';
import { WizardStore } from './store';

const WizardContext = createContext<WizardStore | null>(null);

export function WizardProvider({ children }: { children: ReactNode }) {
  const [store] = useState(() => new WizardStore());
  useEffect(() => void store.load(), [store]);
  return <WizardContext value={store}>{children}</WizardContext>;
}

/** The wizard's state together with the operations that change it. */
export function useWizard() {
  const store = useContext(WizardContext);
  if (!store) throw new Error('useWizard must be used within WizardProvider');
  const state = useSyncExternalStore(store.subscribe, store.getState);
  const { getState, flushSave, trySave } = store;
  const { clearFromConnectivity, clearFromComponent, clearFromProfile } = store;
  return {
    ...state,
    ...store.setters,
    getState,
    flushSave,
    trySave,
    clearFromConnectivity,
    clearFromComponent,
    clearFromProfile,
  };
}
