// What a finished deletion freed, with the next steps.
import { Check } from 'lucide-react';
import type { DeleteMode } from '../bridge/types';
import { formatBytes, formatCount, plural } from '../format/format';
import { useI18n } from '../i18n/useI18n';
import { Button } from './controls';

export interface ResultSummaryProps {
  removed: number;
  freed: number;
  failed: number;
  mode: DeleteMode;
  onAgain: () => void;
  onHistory: () => void;
}

export function ResultSummary({ removed, freed, failed, mode, onAgain, onHistory }: ResultSummaryProps) {
  const { t, bin } = useI18n();
  const size = formatBytes(freed);
  const count = formatCount(removed);
  const sentence =
    t(`${count} ${plural(removed, 'item', 'items')} removed`, `已处理 ${count} 项`) +
    (failed > 0 ? t(` · ${failed} could not be removed`, ` · ${failed} 项未能删除`) : '') +
    t('.', '。') +
    (mode === 'trash'
      ? t(` Items are in the ${bin} and can still be restored from History.`, ` 文件已移入${bin}，可在历史记录中还原。`)
      : '');
  return (
    <div className="result-summary">
      <div className="result-check" aria-hidden="true">
        <Check size={28} strokeWidth={2.6} />
      </div>
      <div className="result-copy">
        <div className="result-eyebrow">{t('Cleanup complete', '清理完成')}</div>
        <h2>{t(`${size} reclaimed`, `已释放 ${size}`)}</h2>
        <p>{sentence}</p>
      </div>
      <div className="result-actions">
        <Button variant="ghost" onClick={onHistory}>
          {t('View history', '查看历史')}
        </Button>
        <Button variant="primary" onClick={onAgain}>
          {t('Scan again', '再次扫描')}
        </Button>
      </div>
    </div>
  );
}
