// Full-window overlay with a framed dialog. Radix gives the focus trap, Escape, the scroll
// lock of the page body and the ARIA roles; a click on the overlay or the cross dismisses.
import * as Dialog from '@radix-ui/react-dialog';
import type { ReactNode, RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { CloseIcon } from './icons';

interface ModalProps {
  title: ReactNode;
  onDismiss: () => void;
  children: ReactNode;
  closeLabel?: string;
  // Set when the title is not the dialog's description.
  description?: string;
  role?: 'dialog' | 'alertdialog';
  // Takes the focus when the modal opens (else its first control).
  initialFocus?: RefObject<HTMLElement | null>;
}

export function Modal({ title, onDismiss, children, closeLabel, description, role = 'dialog', initialFocus }: ModalProps) {
  const { t } = useTranslation();
  return (
    <Dialog.Root open onOpenChange={(open) => !open && onDismiss()}>
      <Dialog.Portal>
        <Dialog.Overlay className="modal-overlay" data-testid="modal-overlay" />
        <Dialog.Content
          className="modal-frame"
          role={role}
          onOpenAutoFocus={(event) => {
            if (!initialFocus?.current) return;
            event.preventDefault();
            initialFocus.current.focus();
          }}
          {...(description === undefined ? { 'aria-describedby': undefined } : {})}
        >
          <Dialog.Close className="modal-close" aria-label={closeLabel ?? t('global.form.close')}>
            <CloseIcon />
          </Dialog.Close>
          <Dialog.Title className="modal-title">{title}</Dialog.Title>
          {description !== undefined && <Dialog.Description className="sr-only">{description}</Dialog.Description>}
          {children}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
