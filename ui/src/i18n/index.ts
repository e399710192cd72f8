export { I18nProvider } from './I18nProvider';
export { useI18n } from './useI18n';
export { makeI18n, type I18nValue } from './context';
