export { Button, Checkbox, IconButton, ToggleSwitch, type ButtonSize, type ButtonVariant } from './controls';
export { EmptyState, InlineError, PageHeader, SectionTitle } from './frame';
export { ProgressCard } from './ProgressCard';
export { ConfirmDialog, Modal } from './Modal';
export { MetricBar, RingGauge, UsageBar } from './gauges';
export { CategoryCard } from './CategoryCard';
export { CutText, type CutTextProps } from './CutText';
export { ResultSummary, deletionEnd, notRemoved, type DeletionEnd } from './ResultSummary';
