// The first-run review of the optional Full Disk Access permission. It
// checks on opening, again whenever the window regains the focus (the user
// comes back from the system settings), and closes on Escape.
import { Check, LoaderCircle, LockKeyhole, RefreshCw, ShieldCheck, X } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { createPortal } from 'react-dom';
import { commandApi } from '../bridge';
import { Button } from '../components';
import { useDialogLayer } from '../components/useDialogLayer';
import { useFullDiskAccess } from '../hooks/useFullDiskAccess';
import { useI18n } from '../i18n/useI18n';

export type SetupState = 'checking' | 'granted' | 'denied' | 'unknown' | 'error';

export const FDA_SETTINGS_PATH = {
  en: 'System Settings › Privacy & Security › Full Disk Access',
  zh: '系统设置 › 隐私与安全性 › 完全磁盘访问权限',
};

const STATE_TEXTS: Record<SetupState, { label: [string, string]; message: [string, string] }> = {
  checking: {
    label: ['Checking…', '检查中…'],
    message: ["Reading this Mac's privacy state…", '正在读取这台 Mac 的隐私权限状态…'],
  },
  granted: {
    label: ['Ready', '已就绪'],
    message: ['Palvo can include protected app caches and leftovers in its scans.', 'Palvo 可以扫描受保护的 App 缓存与卸载残留。'],
  },
  denied: {
    label: ['Needs you', '需要你处理'],
    message: [
      'Optional. Without it Palvo still works, but skips protected app data.',
      '这是可选项。未授权时 Palvo 仍可正常工作，只会跳过受保护的 App 数据。',
    ],
  },
  unknown: {
    label: ['Not confirmed', '未确认'],
    message: ['Open System Settings to review access, then come back and recheck.', '请到系统设置中确认权限，然后返回重新检查。'],
  },
  error: {
    label: ['Not confirmed', '未确认'],
    message: ['Open System Settings to review access, then come back and recheck.', '请到系统设置中确认权限，然后返回重新检查。'],
  },
};

export function SetupDialog({ onDone }: { onDone: () => void }) {
  const { lang, t } = useI18n();
  const probe = useFullDiskAccess();
  const state: SetupState = probe.checking ? 'checking' : probe.failed ? 'error' : (probe.access ?? 'checking');
  const scrim = useRef<HTMLDivElement>(null);
  useDialogLayer(true, scrim);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onDone();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onDone]);

  const checking = state === 'checking';
  const ok = state === 'granted';
  const problem = !checking && !ok;
  const texts = STATE_TEXTS[state];
  const rowClass = `setup-check ${checking ? 'is-checking' : ok ? 'is-ok' : 'is-problem'}`;

  return createPortal(
    <div ref={scrim} tabIndex={-1} className="setup-scrim" role="dialog" aria-modal="true" aria-labelledby="setup-title">
      <div className="setup-card">
        <div className="setup-head">
          <div className="setup-brand">
            <ShieldCheck size={22} aria-hidden="true" />
          </div>
          <div>
            <div className="setup-eyebrow">YUB · PALVO</div>
            <h2 id="setup-title">{t('Before you start', '开始之前')}</h2>
            <p>
              {t(
                'Palvo runs entirely on this computer. One optional macOS permission improves scan coverage.',
                'Palvo 完全在这台电脑上运行。macOS 上有一项可选权限可以提升扫描覆盖范围。',
              )}
            </p>
          </div>
        </div>
        <div className={rowClass}>
          <span className="setup-check-icon">
            <LockKeyhole size={18} aria-hidden="true" />
          </span>
          <div className="setup-check-copy">
            <strong>
              {t('Full Disk Access', '完全磁盘访问权限')}
              <span className="setup-check-state">
                {ok && <Check size={13} aria-hidden="true" />}
                {problem && <X size={13} aria-hidden="true" />}
                {t(...texts.label)}
              </span>
            </strong>
            <small>{t(...texts.message)}</small>
            {problem && <code>{FDA_SETTINGS_PATH[lang]}</code>}
          </div>
        </div>
        <p className="setup-note">
          {t(
            'You can skip this now. Permissions and the same check remain available in Settings at any time.',
            '现在可以跳过；之后随时都能在设置中检查权限或重新授权。',
          )}
        </p>
        <div className="setup-foot">
          <div className="setup-actions-secondary">
            <Button
              variant="ghost"
              size="sm"
              disabled={checking}
              onClick={probe.recheck}
              icon={<RefreshCw size={13} className={checking ? 'spin' : undefined} aria-hidden="true" />}
            >
              {t('Recheck', '重新检查')}
            </Button>
            {problem && (
              <Button size="sm" onClick={() => void commandApi.openFullDiskAccessSettings().catch(() => undefined)}>
                {t('Open Settings', '打开系统设置')}
              </Button>
            )}
          </div>
          <div className="setup-actions-primary">
            <Button variant="ghost" onClick={onDone}>
              {t('Not now', '暂不设置')}
            </Button>
            <Button
              variant="primary"
              onClick={onDone}
              icon={checking ? <LoaderCircle size={14} className="spin" aria-hidden="true" /> : <Check size={14} aria-hidden="true" />}
            >
              {t('Start using Palvo', '开始使用 Palvo')}
            </Button>
          </div>
        </div>
      </div>
    </div>,
    document.body,
  );
}
