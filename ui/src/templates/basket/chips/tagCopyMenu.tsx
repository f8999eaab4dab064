// The tag chips' copy menu: copying a tag, its translation or both, with a toast that tells
// whether the clipboard took it.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { interpolate, useT } from "../../../i18n";
import { useToastActions } from "../../../shell";

export interface TagCopyMenuRequest {
  x: number;
  y: number;
  tag: string;
  translation?: string | null;
}

export interface TagCopyMenu {
  openMenu: (request: TagCopyMenuRequest) => void;
  /** Resolves true once the clipboard holds the text. */
  copyText: (text: string) => Promise<boolean>;
}

const MENU_ITEM_STYLE = {
  display: "block",
  width: "100%",
  textAlign: "left",
  padding: "6px 10px",
  border: "none",
  borderRadius: "var(--radius-sm)",
  background: "transparent",
  color: "var(--color-text-primary)",
  fontSize: "var(--font-size-caption)",
  cursor: "pointer",
} as const;

const TagCopyMenuContext = createContext<TagCopyMenu | null>(null);

/** Writes the clipboard; false when the page has no clipboard or the write is refused. */
export async function writeClipboard(text: string): Promise<boolean> {
  try {
    if (!navigator.clipboard) return false;
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

export function TagCopyMenuProvider({ children }: { children?: ReactNode }) {
  const t = useT().tagCopy;
  const { showToast } = useToastActions();
  const [menu, setMenu] = useState<TagCopyMenuRequest | null>(null);

  const copyText = useCallback(
    async (text: string) => {
      const copied = await writeClipboard(text);
      if (copied) showToast(interpolate(t.copiedWithText, { text }), "success");
      else showToast(t.copyFailed, "error");
      return copied;
    },
    [showToast, t],
  );

  useEffect(() => {
    if (!menu) return;
    const close = (event: Event) => {
      if (event instanceof KeyboardEvent && event.key !== "Escape") return;
      if (event.target instanceof Node && document.querySelector(".tag-copy-menu")?.contains(event.target)) return;
      setMenu(null);
    };
    window.addEventListener("pointerdown", close, true);
    window.addEventListener("keydown", close, true);
    window.addEventListener("scroll", close, true);
    return () => {
      window.removeEventListener("pointerdown", close, true);
      window.removeEventListener("keydown", close, true);
      window.removeEventListener("scroll", close, true);
    };
  }, [menu]);

  const value = useMemo<TagCopyMenu>(() => ({ openMenu: setMenu, copyText }), [copyText]);
  const translation = menu?.translation?.trim();
  const entries: [string, string][] = menu
    ? [
        [t.copyTag, menu.tag],
        ...(translation
          ? ([
              [t.copyTranslation, translation],
              [t.copyTagAndTranslation, `${menu.tag} (${translation})`],
            ] as [string, string][])
          : []),
      ]
    : [];

  return (
    <TagCopyMenuContext.Provider value={value}>
      {children}
      {menu && (
        <div
          role="menu"
          className="tag-copy-menu"
          style={{
            position: "fixed",
            left: Math.min(menu.x, window.innerWidth - 200),
            top: Math.min(menu.y, window.innerHeight - 40 * entries.length - 8),
            minWidth: 180,
            padding: 4,
            borderRadius: "var(--radius-md)",
            background: "var(--color-bg-elevated)",
            border: "1px solid var(--color-border-default)",
            boxShadow: "var(--shadow-panel)",
          }}
        >
          {entries.map(([label, text]) => (
            <button
              key={label}
              type="button"
              role="menuitem"
              className="tag-copy-menu-item"
              style={MENU_ITEM_STYLE}
              onClick={() => {
                setMenu(null);
                void copyText(text);
              }}
            >
              {label}
            </button>
          ))}
        </div>
      )}
    </TagCopyMenuContext.Provider>
  );
}

export const useTagCopyMenu = (): TagCopyMenu | null => useContext(TagCopyMenuContext);
