// Small line icons drawn in the current text colour; decorative, so hidden from assistive tech.
import type { ReactNode } from 'react';

function Icon({ children, size = 16 }: { children: ReactNode; size?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="2"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

export const InfoIcon = () => (
  <Icon>
    <circle cx="12" cy="12" r="10" />
    <line x1="12" y1="16" x2="12" y2="12" />
    <line x1="12" y1="8" x2="12.01" y2="8" />
  </Icon>
);

export const ToolsIcon = () => (
  <Icon>
    <path d="M14.7 6.3a1 1 0 0 0 0 1.4l1.6 1.6a1 1 0 0 0 1.4 0l3.77-3.77a6 6 0 0 1-7.94 7.94l-6.91 6.91a2.12 2.12 0 0 1-3-3l6.91-6.91a6 6 0 0 1 7.94-7.94l-3.76 3.76z" />
  </Icon>
);

export const PowerIcon = () => (
  <Icon>
    <path d="M18.36 6.64a9 9 0 1 1-12.73 0" />
    <line x1="12" y1="2" x2="12" y2="12" />
  </Icon>
);

export const FolderIcon = () => (
  <Icon>
    <path d="M22 19a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h5l2 3h9a2 2 0 0 1 2 2z" />
  </Icon>
);

export const CloseIcon = () => (
  <Icon size={18}>
    <line x1="18" y1="6" x2="6" y2="18" />
    <line x1="6" y1="6" x2="18" y2="18" />
  </Icon>
);

export const WarningIcon = () => (
  <Icon size={18}>
    <path d="M10.29 3.86 1.82 18a2 2 0 0 0 1.71 3h16.94a2 2 0 0 0 1.71-3L13.71 3.86a2 2 0 0 0-3.42 0z" />
    <line x1="12" y1="9" x2="12" y2="13" />
    <line x1="12" y1="17" x2="12.01" y2="17" />
  </Icon>
);

export const CheckIcon = ({ size = 12 }: { size?: number }) => (
  <Icon size={size}>
    <polyline points="20 6 9 17 4 12" />
  </Icon>
);

// A barred circle.
export const NoEntryIcon = ({ size = 12 }: { size?: number }) => (
  <Icon size={size}>
    <circle cx="12" cy="12" r="9" />
    <line x1="5.6" y1="5.6" x2="18.4" y2="18.4" />
  </Icon>
);

export const SmallWarningIcon = ({ size = 12 }: { size?: number }) => (
  <Icon size={size}>
    <line x1="12" y1="5" x2="12" y2="14" />
    <line x1="12" y1="19" x2="12.01" y2="19" />
  </Icon>
);

export const PauseIcon = ({ size = 16 }: { size?: number }) => (
  <Icon size={size}>
    <line x1="9" y1="5" x2="9" y2="19" />
    <line x1="15" y1="5" x2="15" y2="19" />
  </Icon>
);

export const PlayIcon = ({ size = 16 }: { size?: number }) => (
  <Icon size={size}>
    <polygon points="7 4 19 12 7 20 7 4" />
  </Icon>
);

// A clock: changes wait for their turn.
export const ClockIcon = ({ size = 12 }: { size?: number }) => (
  <Icon size={size}>
    <circle cx="12" cy="12" r="9" />
    <polyline points="12 7 12 12 15 14" />
  </Icon>
);

export const ChevronIcon = ({ direction }: { direction: 'up' | 'down' | 'right' }) => (
  <Icon size={14}>
    <polyline points={{ up: '18 15 12 9 6 15', down: '6 9 12 15 18 9', right: '9 6 15 12 9 18' }[direction]} />
  </Icon>
);

export const DotsIcon = () => (
  <Icon size={18}>
    <circle cx="12" cy="5" r="1" />
    <circle cx="12" cy="12" r="1" />
    <circle cx="12" cy="19" r="1" />
  </Icon>
);

export const ExternalLinkIcon = () => (
  <Icon>
    <path d="M18 13v6a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h6" />
    <polyline points="15 3 21 3 21 9" />
    <line x1="10" y1="14" x2="21" y2="3" />
  </Icon>
);

// A cloud: a file's content goes back to the platform, its entry stays.
export const FreeUpIcon = () => (
  <Icon>
    <path d="M18 10h-1.26A8 8 0 1 0 9 20h9a5 5 0 0 0 0-10z" />
  </Icon>
);

// A box (a closed carton) filled with the sphere's colour.
export const BoxIcon = ({ color, size = 32 }: { color?: string | undefined; size?: number }) => (
  <svg width={size} height={size} viewBox="0 0 32 32" aria-hidden="true" focusable="false">
    <path d="M4 10 16 4l12 6v13L16 29 4 23z" fill={color ?? 'currentColor'} />
    <path d="M4 10l12 6 12-6M16 16v13" fill="none" stroke="#fff" strokeOpacity="0.6" strokeWidth="1.5" />
  </svg>
);

export type FileKind =
  | 'image'
  | 'keynote'
  | 'pages'
  | 'numbers'
  | 'spreadsheet'
  | 'pdf'
  | 'presentation'
  | 'text'
  | 'video'
  | 'word'
  | 'folder'
  | 'file';

const kindByExtension: Record<string, FileKind> = {
  png: 'image',
  jpg: 'image',
  jpeg: 'image',
  key: 'keynote',
  pages: 'pages',
  numbers: 'numbers',
  xlsx: 'spreadsheet',
  xls: 'spreadsheet',
  pdf: 'pdf',
  ppt: 'presentation',
  pptx: 'presentation',
  txt: 'text',
  rtf: 'text',
  mp4: 'video',
  doc: 'word',
  docx: 'word',
};

// Folders are told by their resource type, never by a missing extension ("LICENSE" is a file).
export function fileKind(ext: string): FileKind {
  return kindByExtension[ext.toLowerCase()] ?? 'file';
}

// The mark drawn inside the page of a file icon, per kind.
const marks: Record<Exclude<FileKind, 'folder'>, ReactNode> = {
  image: (
    <>
      <circle cx="10" cy="12" r="1.5" />
      <polyline points="18 19 13 14 8 19" />
    </>
  ),
  keynote: <path d="M9 18h6M12 18v-4M8 11h8l-1 3H9z" />,
  pages: <path d="M9 12h6M9 15h6M9 18h4" />,
  numbers: <path d="M9 18v-3M12 18v-6M15 18v-4" />,
  spreadsheet: <path d="M8 12h8v7H8zM8 15.5h8M12 12v7" />,
  pdf: <path d="M9 18v-5h2a1.5 1.5 0 0 1 0 3H9" />,
  presentation: <path d="M8 12h8v5H8zM12 17v2" />,
  text: <path d="M9 12h6M12 12v7" />,
  video: <path d="M10 12v6l5-3z" />,
  word: <path d="M8 12l1.5 6L12 13l2.5 5L16 12" />,
  file: null,
};

export function FileKindIcon({ kind }: { kind: FileKind }) {
  if (kind === 'folder') return <FolderIcon />;
  return (
    <Icon size={18}>
      <path d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z" />
      <polyline points="14 2 14 8 20 8" />
      {marks[kind]}
    </Icon>
  );
}
