// Saving the settings: each change goes to the native side at once, and its
// answer (the settings as now held) replaces the held settings. The settings
// page, the language switch and the first-run dialog's dismissal all save
// through here; each caller words a refusal its own way.
import { useCallback, useState } from 'react';
import { commandApi, type SettingsPatch, type SettingsView } from '../bridge';

export interface SettingsSaver {
  /** True while a save of this hook runs. */
  saving: boolean;
  /** Saves a change; resolves to the held settings, or rejects with the refusal. */
  save: (patch: SettingsPatch) => Promise<SettingsView>;
  addProtection: (path: string) => Promise<SettingsView>;
  removeProtection: (pattern: string) => Promise<SettingsView>;
}

export function useSettings(onSettingsChange: (settings: SettingsView) => void): SettingsSaver {
  const [running, setRunning] = useState(0);

  const apply = useCallback(
    async (send: () => Promise<SettingsView>) => {
      setRunning((count) => count + 1);
      try {
        const held = await send();
        onSettingsChange(held);
        return held;
      } finally {
        setRunning((count) => count - 1);
      }
    },
    [onSettingsChange],
  );

  const save = useCallback((patch: SettingsPatch) => apply(() => commandApi.settingsSave(patch)), [apply]);
  const addProtection = useCallback((path: string) => apply(() => commandApi.whitelistAdd(path)), [apply]);
  const removeProtection = useCallback((pattern: string) => apply(() => commandApi.whitelistRemove(pattern)), [apply]);

  return { saving: running > 0, save, addProtection, removeProtection };
}
