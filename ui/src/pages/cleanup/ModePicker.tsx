// Trash or permanent removal, chosen inside a confirmation dialog.
import { FolderOpen, Trash2 } from 'lucide-react';
import type { DeleteMode } from '../../bridge';
import { useI18n } from '../../i18n/useI18n';

export function ModePicker({ mode, onChange }: { mode: DeleteMode; onChange: (mode: DeleteMode) => void }) {
  const { t, bin } = useI18n();
  return (
    <div className="mode-picker">
      <button type="button" className={mode === 'trash' ? 'is-active' : undefined} aria-pressed={mode === 'trash'} onClick={() => onChange('trash')}>
        <FolderOpen size={17} aria-hidden="true" />
        {bin}
      </button>
      <button type="button" className={mode === 'permanent' ? 'is-active' : undefined} aria-pressed={mode === 'permanent'} onClick={() => onChange('permanent')}>
        <Trash2 size={17} aria-hidden="true" />
        {t('Permanent', '永久')}
      </button>
    </div>
  );
}
