// Trash or permanent removal, chosen inside a confirmation dialog; fixed
// while the removal it chose runs.
import { FolderOpen, Trash2 } from 'lucide-react';
import type { DeleteMode } from '../../bridge';
import { useI18n } from '../../i18n/useI18n';

export interface ModePickerProps {
  mode: DeleteMode;
  onChange: (mode: DeleteMode) => void;
  disabled?: boolean;
}

export function ModePicker({ mode, onChange, disabled = false }: ModePickerProps) {
  const { t, bin } = useI18n();
  return (
    <div className="mode-picker">
      <button type="button" className={mode === 'trash' ? 'is-active' : undefined} aria-pressed={mode === 'trash'} disabled={disabled} onClick={() => onChange('trash')}>
        <FolderOpen size={17} aria-hidden="true" />
        {bin}
      </button>
      <button type="button" className={mode === 'permanent' ? 'is-active' : undefined} aria-pressed={mode === 'permanent'} disabled={disabled} onClick={() => onChange('permanent')}>
        <Trash2 size={17} aria-hidden="true" />
        {t('Permanent', '永久')}
      </button>
    </div>
  );
}
