// The warning that the settings file could not be read, shown on the settings
// page and on every page that removes things: what it means and how to mend it.
import { TriangleAlert } from 'lucide-react';
import type { SettingsView } from '../../bridge';
import { SETTINGS_UNREAD_TAIL, settingsUnreadZh } from '../../catalogue/texts';
import { useI18n } from '../../i18n/useI18n';

export interface SettingsWarningProps {
  /** The settings' load warnings, as `bootstrap` and the settings commands answer them. */
  errors: readonly string[];
  /** Beside each warning, why the file could not be read, as a code with the file first among its values. */
  codes?: SettingsView['errorCodes'];
}

export function SettingsWarning({ errors, codes }: SettingsWarningProps) {
  const { t, lang } = useI18n();
  if (errors.length === 0) return null;
  return (
    <div className="error-banner settings-warning" role="alert">
      <TriangleAlert size={16} aria-hidden="true" />
      <span>
        <strong>{t('Palvo could not read your settings file.', 'Palvo 无法读取您的设置文件。')}</strong>
        {t(' ', '')}
        {t(
          'Until it can, it cannot tell which folders you protected: every cleanup item stays locked and changes to settings are not saved. Fix the file or move it away, then scan again.',
          '在此之前，Palvo 无法确认您保护了哪些文件夹：所有清理项目都会保持锁定，设置的更改也不会保存。请修复该文件或将其移走，然后重新扫描。',
        )}
        {errors.map((error, index) => {
          const coded = codes?.[index];
          const reason = lang === 'zh' && coded ? settingsUnreadZh(coded.code, coded.args) : null;
          return (
            <span key={error}>
              <br />
              {coded && reason !== null ? (
                <>
                  <code>{coded.args[0]}</code>：{reason}
                </>
              ) : (
                <code>{error.endsWith(SETTINGS_UNREAD_TAIL) ? error.slice(0, -SETTINGS_UNREAD_TAIL.length) : error}</code>
              )}
            </span>
          );
        })}
      </span>
    </div>
  );
}
