// A text field whose label sits inside it and rises while the field has the focus or text.
import { type InputHTMLAttributes, forwardRef, useState } from 'react';

interface FloatingFieldProps extends InputHTMLAttributes<HTMLInputElement> {
  id: string;
  label: string;
  error?: string | undefined;
  filled: boolean;
}

export const FloatingField = forwardRef<HTMLInputElement, FloatingFieldProps>(function FloatingField(
  { id, label, error, filled, onFocus, onBlur, ...input },
  ref,
) {
  const [focused, setFocused] = useState(false);
  const errorId = `${id}-error`;
  return (
    <div className={`field${focused || filled ? ' field-active' : ''}${error ? ' field-invalid' : ''}`}>
      <input
        id={id}
        ref={ref}
        {...input}
        aria-invalid={error ? true : undefined}
        aria-describedby={error ? errorId : undefined}
        onFocus={(event) => {
          setFocused(true);
          onFocus?.(event);
        }}
        onBlur={(event) => {
          setFocused(false);
          onBlur?.(event);
        }}
      />
      <label htmlFor={id}>{label}</label>
      {error && (
        <p className="field-error" id={errorId}>
          {error}
        </p>
      )}
    </div>
  );
});
