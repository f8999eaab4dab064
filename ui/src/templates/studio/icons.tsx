// The template screens' own line icons.
import { LineIcon } from "../../shell";

export const FolderIcon = ({ open = false, size = 15 }: { open?: boolean; size?: number }) => (
  <LineIcon size={size}>
    {open ? (
      <path d="M3 7.5V6a2 2 0 0 1 2-2h4l2 2h6a2 2 0 0 1 2 2v1M3 19l2.5-8.5A1.5 1.5 0 0 1 7 9.5h13.5a1 1 0 0 1 1 1.3L19 19H3Z" />
    ) : (
      <path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V7Z" />
    )}
  </LineIcon>
);

export const DocumentIcon = ({ size = 14 }: { size?: number }) => (
  <LineIcon size={size}>
    <path d="M7 3h7l5 5v11a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2Z" />
    <path d="M14 3v5h5M9 13h6M9 17h4" />
  </LineIcon>
);

export const ChevronIcon = ({ open }: { open: boolean }) => (
  <span style={{ display: "inline-flex", transition: "transform 0.15s ease", transform: open ? "rotate(90deg)" : "none" }}>
    <LineIcon size={12} strokeWidth={2}>
      <path d="m9 6 6 6-6 6" />
    </LineIcon>
  </span>
);

export const PencilIcon = () => (
  <LineIcon size={13}>
    <path d="M4 20h4L19 9l-4-4L4 16v4ZM14 6l4 4" />
  </LineIcon>
);

export const DownloadIcon = () => (
  <LineIcon size={14}>
    <path d="M12 4v11m0 0-4-4m4 4 4-4M5 19h14" />
  </LineIcon>
);
