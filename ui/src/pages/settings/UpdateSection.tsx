// The software-update section of the Settings page: the running system, the
// offered or downloaded release, the download's progress and the actions.
// It keeps no state: everything comes from the root's update flow.
import { Check, Download, Monitor, RefreshCw, Sparkles, X } from 'lucide-react';
import type { BootstrapView } from '../../bridge';
import { messageDetail, messageText, type Message } from '../../catalogue/messages';
import { Button, CutText, ToggleSwitch } from '../../components';
import { formatBytes, systemParts } from '../../format/format';
import type { UpdateFlow } from './useUpdateFlow';
import { useI18n } from '../../i18n/useI18n';
import './update.css';

export interface UpdateSectionProps {
  flow: UpdateFlow;
  autoCheck: boolean;
  onAutoCheckChange: (enabled: boolean) => void;
  bootstrap: BootstrapView;
}

/** The architecture as people know it; names other than these two are shown as they come. */
export function archLabel(arch: string): string {
  if (arch === 'aarch64') return 'ARM64';
  if (arch === 'x86_64') return 'x64';
  return arch;
}

/**
 * A failure of the updater (a check's, a download's, an install's) said from
 * its code in the window's language; curl's (or the system's) own words only
 * under "Details".
 */
function UpdateFailure({ message }: { message: Message }) {
  const { t } = useI18n();
  const detail = messageDetail(message, t);
  return (
    <div className="update-message is-error" role="alert">
      {messageText(message, t)}
      {detail !== null && (
        <details className="message-detail">
          <summary>{t('Details', '详细信息')}</summary>
          <code>{detail}</code>
        </details>
      )}
    </div>
  );
}

export function UpdateSection({ flow, autoCheck, onAutoCheckChange, bootstrap }: UpdateSectionProps) {
  const { t } = useI18n();
  const { status, checking, downloading, installing, installError, installOpened, progress, percent } = flow;
  const ready = status?.state === 'ready';
  const offer = ready || status?.state === 'available';
  const failure = status && (status.state === 'error' || status.state === 'unavailable') ? (status.failure ?? null) : null;

  return (
    <section className="settings-section update-section">
      <div className="settings-section-head">
        <div>
          <h2>
            <Sparkles size={18} aria-hidden="true" />
            {t('Software updates', '软件更新')}
          </h2>
          <p>{t('Check for a new version, then download and verify it before installing.', '发现新版本后，下载并自动校验，确认无误再安装。')}</p>
        </div>
        <Button
          size="sm"
          icon={<RefreshCw size={14} className={checking ? 'spin' : undefined} aria-hidden="true" />}
          disabled={checking || downloading || bootstrap.updateFeedUrl === ''}
          onClick={flow.check}
        >
          {checking ? t('Checking…', '检查中…') : t('Check now', '立即检查')}
        </Button>
      </div>

      <div className="update-system-panel">
        <span className="update-system-icon">
          <Monitor size={16} aria-hidden="true" />
        </span>
        <div className="update-system-copy">
          <small>{t('Current system', '当前系统')}</small>
          <CutText as="strong" text={systemParts(bootstrap.osName, bootstrap.osVersion).join(' ')} />
        </div>
        <div className="update-system-facts">
          <span>{archLabel(bootstrap.arch)}</span>
          <span className="is-app">Palvo {bootstrap.version}</span>
        </div>
      </div>

      {offer && status && (
        <div className="update-status">
          <div className="update-status-copy">
            <span className={`update-state is-${status.state}`}>
              {ready ? t('Downloaded and verified', '已下载并校验') : t('Update available', '发现新版本')}
            </span>
            <div className="update-version-line">
              <strong>Palvo {status.currentVersion}</strong>
              <span aria-hidden="true">→</span>
              <b>{status.availableVersion}</b>
            </div>
          </div>
          {status.date !== '' && <time>{status.date}</time>}
        </div>
      )}
      {offer && status && status.notes !== '' && <p className="update-notes">{status.notes}</p>}

      {percent !== null && (
        <div className="update-progress">
          <div className="update-progress-head">
            <span>{progress?.state === 'verifying' ? t('Verifying download…', '正在校验下载…') : t('Downloading update…', '正在下载更新…')}</span>
            <b>{percent}%</b>
          </div>
          <div className="progress-track" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
            <span style={{ width: `${percent}%` }} />
          </div>
          <small>{progress ? `${formatBytes(progress.downloaded)} / ${formatBytes(progress.total)}` : null}</small>
        </div>
      )}

      {failure !== null && <UpdateFailure message={failure} />}
      {installError !== null && <UpdateFailure message={installError} />}
      {installOpened !== null && installError === null && (
        <div className="update-message" role="status">
          {t(
            'Palvo opened the update; drag Palvo to Applications to finish, then open it again.',
            'Palvo 已打开更新，请将 Palvo 拖到“应用程序”文件夹完成安装，然后重新打开。',
          )}
        </div>
      )}

      <div className="update-actions">
        {offer && !ready && (
          <Button
            variant="primary"
            icon={<Download size={15} aria-hidden="true" />}
            busy={downloading}
            onClick={flow.download}
          >
            {downloading ? t('Downloading…', '下载中…') : t('Download and verify', '下载并校验')}
          </Button>
        )}
        {ready && (
          <Button
            variant="primary"
            icon={<Check size={15} aria-hidden="true" />}
            busy={installing}
            onClick={flow.install}
          >
            {installing ? t('Restarting…', '正在重启…') : t('Install and restart', '安装并重启')}
          </Button>
        )}
        {ready && !installing && (
          <Button variant="ghost" icon={<X size={14} aria-hidden="true" />} onClick={flow.clear}>
            {t('Discard', '放弃')}
          </Button>
        )}
      </div>

      <div className="settings-row">
        <div>
          <strong>{t('Check for updates daily', '每天自动检查更新')}</strong>
          <p>{t('Checks at most once a day when Palvo starts.', '启动 Palvo 时每天最多检查一次。')}</p>
        </div>
        <ToggleSwitch checked={autoCheck} onChange={onAutoCheckChange} label={t('Check for updates automatically', '自动检查更新')} />
      </div>
    </section>
  );
}
