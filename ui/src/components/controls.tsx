// Buttons, the switch and the checkbox.
import { Check, LoaderCircle } from 'lucide-react';
import type { ButtonHTMLAttributes, MouseEvent, ReactNode } from 'react';

export type ButtonVariant = 'primary' | 'secondary' | 'ghost' | 'danger';
export type ButtonSize = 'sm' | 'md' | 'lg';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  children?: ReactNode;
  variant?: ButtonVariant;
  size?: ButtonSize;
  icon?: ReactNode;
  className?: string;
  /** While true the icon turns into a spinner and the button is disabled. */
  busy?: boolean;
}

export function Button({ children, variant = 'secondary', size = 'md', icon, className = '', type = 'button', busy = false, disabled, ...rest }: ButtonProps) {
  const classes = ['button', `is-${variant}`, `is-${size}`, className].filter(Boolean).join(' ');
  const shown = busy ? <LoaderCircle size={15} className="spin" aria-hidden="true" /> : icon;
  return (
    <button type={type} className={classes} disabled={disabled === true || busy} {...rest}>
      {shown != null && <span className="button-icon">{shown}</span>}
      <span>{children}</span>
    </button>
  );
}

export interface IconButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  label: string;
  children: ReactNode;
  className?: string;
}

export function IconButton({ label, children, className = '', type = 'button', ...rest }: IconButtonProps) {
  return (
    <button type={type} className={['icon-button', className].filter(Boolean).join(' ')} aria-label={label} title={label} {...rest}>
      {children}
    </button>
  );
}

export interface ToggleSwitchProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  label: string;
}

export function ToggleSwitch({ checked, onChange, disabled = false, label }: ToggleSwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      className={checked ? 'toggle is-on' : 'toggle'}
      onClick={() => onChange(!checked)}
    >
      <span />
    </button>
  );
}

export interface CheckboxProps {
  checked: boolean;
  indeterminate?: boolean;
  disabled?: boolean;
  onChange: () => void;
  label: string;
}

export function Checkbox({ checked, indeterminate = false, disabled = false, onChange, label }: CheckboxProps) {
  const classes = ['checkbox', checked && 'is-checked', indeterminate && 'is-mixed'].filter(Boolean).join(' ');
  const onClick = (event: MouseEvent<HTMLButtonElement>) => {
    event.stopPropagation();
    onChange();
  };
  return (
    <button
      type="button"
      role="checkbox"
      aria-checked={indeterminate ? 'mixed' : checked}
      aria-label={label}
      disabled={disabled}
      className={classes}
      onClick={onClick}
    >
      {checked ? <Check size={13} strokeWidth={3} aria-hidden="true" /> : indeterminate ? <span /> : null}
    </button>
  );
}
