// The delete mode of a page's confirmation dialog. It starts at the page's
// default (the settings' delete mode, or the Trash where a page keeps to it),
// follows that default when it changes, and stays as chosen between openings
// until a run ends: the confirmation after a run starts at the default again,
// as the settings promise for every confirmation. While a run goes, the mode
// shown is the run's own.
import { useState } from 'react';
import type { DeleteMode } from '../../bridge';

export interface ConfirmMode {
  /** The mode the dialog shows. */
  mode: DeleteMode;
  choose: (mode: DeleteMode) => void;
}

/** `deleting`: whether a run goes; `runningMode`: its mode, when known. */
export function useConfirmMode(defaultMode: DeleteMode, deleting: boolean, runningMode: DeleteMode | null | undefined): ConfirmMode {
  const [chosen, choose] = useState<DeleteMode>(defaultMode);
  const [seen, setSeen] = useState({ defaultMode, deleting });
  if (seen.defaultMode !== defaultMode || seen.deleting !== deleting) {
    setSeen({ defaultMode, deleting });
    const ended = seen.deleting && !deleting;
    if (seen.defaultMode !== defaultMode || ended) choose(defaultMode);
  }
  return { mode: deleting ? (runningMode ?? chosen) : chosen, choose };
}
