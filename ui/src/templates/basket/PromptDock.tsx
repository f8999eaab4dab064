// The prompt dock: the basket's compiled prompt with Copy, the word joiner, variable values, the
// tags in category rows, Quick Save and Load. Floats, docks at the bottom or the right, or sits
// minimised as a trigger button.
import { useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";
import { pluralText, useI18n } from "../../i18n";
import { BasketIcon, useOverlayFocus } from "../../shell";
import { TagTranslationsContext, useShownTagTranslations } from "../../translation/queries";
import { FillVariablesDialog, useTemplateLoader } from "../editor/templateLoader";
import { OTHER_CATEGORY, groupByCategory, normalizeTagKey, sortGroupsByPriority, variableSlotName } from "../logic/promptTemplateLogic";
import { LoadTemplatePopover, QuickSavePopover } from "./dockPopovers";
import { useBasketItems, useBasketValues, type DockMode } from "./promptBasketContext";
import { useDockFrame } from "./useDockFrame";
import { CategoryDot } from "./chips/CategoryDot";
import { CategoryDragArea } from "./drag/CategoryDragArea";
import { CategoryRowDrop } from "./drag/CategoryRowDrop";
import { useCategoryRowLabels } from "./chips/chipLooks";
import { WordJoinerSelect } from "./output/WordJoinerSelect";
import { CopyPromptButton } from "./output/CopyPromptButton";
import { DockOutput } from "./output/DockOutput";
import { VariableBar, VariableBarProps } from "./output/VariableBar";
import { BasketChipFace } from "./chips/BasketChipFace";
import { BasketChip } from "./chips/BasketChip";

const BUMP_MS = 450;
const NO_TRANSLATIONS: ReadonlyMap<string, string> = new Map();

const MODES: { mode: DockMode; path: string }[] = [
  { mode: "floating", path: "M3 4h10v6H3z M5 13h6" },
  { mode: "bottom", path: "M2 3h12v10H2z M2 10h12" },
  { mode: "right", path: "M2 3h12v10H2z M10 3v10" },
];

export function PromptDock() {
  const { locale, t } = useI18n();
  const texts = t.basket;
  // Only the items: typing a variable value redraws the output, the bar and the slot chips alone.
  const basket = useBasketItems();
  const { focusDock } = useOverlayFocus();
  const translations = useContext(TagTranslationsContext)?.translations ?? NO_TRANSLATIONS;
  const shown = useShownTagTranslations(useMemo(() => basket.items.map((item) => item.text), [basket.items]));
  const loader = useTemplateLoader();
  const rowLabel = useCategoryRowLabels();
  const { items, isOpen, dockMode } = basket;
  const { dockRef, resizing, dockStyle, startResize, startMove, suppressClick } = useDockFrame(isOpen, dockMode);

  const [autoEditId, setAutoEditId] = useState<string | null>(null);
  const [popover, setPopover] = useState<"save" | "load" | null>(null);
  const [bump, setBump] = useState(false);
  const saveAnchor = useRef<HTMLButtonElement | null>(null);
  const loadAnchor = useRef<HTMLButtonElement | null>(null);
  const inputs = useRef(new Map<string, HTMLInputElement>());
  const titleButton = useRef<HTMLButtonElement | null>(null);
  const trigger = useRef<HTMLButtonElement | null>(null);
  // Minimised or opened from its own button: the focus goes with it, to the trigger or the title,
  // since the one pressed is hidden or gone.
  const focusAfterToggle = useRef(false);
  useEffect(() => {
    if (!focusAfterToggle.current) return;
    focusAfterToggle.current = false;
    (isOpen ? titleButton : trigger).current?.focus();
  }, [isOpen]);

  // The trigger's badge bumps whenever the count grows.
  const lastCount = useRef(items.length);
  useEffect(() => {
    if (items.length > lastCount.current) {
      setBump(true);
      const timer = setTimeout(() => setBump(false), BUMP_MS);
      lastCount.current = items.length;
      return () => clearTimeout(timer);
    }
    lastCount.current = items.length;
  }, [items.length]);

  const slotNames = useMemo(() => {
    const names = new Set<string>();
    for (const item of items) {
      const name = variableSlotName(item.text);
      if (name) names.add(name);
    }
    return [...names];
  }, [items]);

  const groups = useMemo(() => sortGroupsByPriority(groupByCategory(items)), [items]);
  const consumeAutoEdit = useCallback(() => setAutoEditId(null), []);
  const registerInput = useCallback((name: string, element: HTMLInputElement | null) => {
    if (element) inputs.current.set(name, element);
    else inputs.current.delete(name);
  }, []);
  const jumpToVariable = useCallback((name: string) => {
    const input = inputs.current.get(name);
    if (!input) return;
    input.scrollIntoView({ block: "nearest" });
    input.focus();
    input.select();
  }, []);

  const addAndEdit = (text: string) => setAutoEditId(basket.addTag(text));

  const count = items.length;
  const basketTexts = t.promptBasket;

  return (
    <>
      <div
        ref={dockRef}
        className="prompt-dock"
        role="region"
        aria-label={texts.title}
        aria-hidden={!isOpen}
        inert={!isOpen}
        data-mode={dockMode}
        data-expanded={isOpen}
        data-resizing={resizing ?? undefined}
        style={dockStyle}
        onPointerDown={() => {
          if (dockMode !== "right") focusDock();
        }}
      >
        {dockMode !== "floating" && <div className="dock-resize-handle" onPointerDown={startResize} />}
        <div className="dock-header">
          <button
            ref={titleButton}
            type="button"
            className="dock-title"
            data-tooltip={texts.minimize}
            onPointerDown={startMove}
            onClick={() => {
              if (suppressClick.current) {
                suppressClick.current = false;
                return;
              }
              focusAfterToggle.current = dockRef.current?.contains(document.activeElement) ?? false;
              basket.setIsOpen(false);
            }}
          >
            {texts.title} <span aria-hidden>−</span>
          </button>
          {MODES.map(({ mode, path }) => (
            <button
              key={mode}
              type="button"
              className="dock-mode-button"
              aria-label={texts.modes[mode]}
              data-tooltip={texts.modes[mode]}
              aria-pressed={dockMode === mode}
              onClick={() => basket.setDockMode(mode)}
            >
              <svg width={16} height={16} viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth={1.4} aria-hidden>
                <path d={path} />
              </svg>
            </button>
          ))}
        </div>

        <div className="dock-output">
          <div className="dock-output-toolbar">
            <span className="dock-output-label">{texts.output}</span>
            <WordJoinerSelect value={basket.wordJoiner} onChange={basket.setWordJoiner} disabled={count === 0} />
            <span className="dock-divider" />
            <CopyPromptButton disabled={count === 0} />
            <button
              ref={saveAnchor}
              type="button"
              className="dock-small-button"
              data-tooltip={texts.saveTitle}
              disabled={count === 0}
              aria-expanded={popover === "save"}
              onClick={() => setPopover(popover === "save" ? null : "save")}
            >
              {texts.save}
            </button>
            <button
              ref={loadAnchor}
              type="button"
              className="dock-small-button"
              data-tooltip={texts.loadTitle}
              aria-expanded={popover === "load"}
              onClick={() => setPopover(popover === "load" ? null : "load")}
            >
              {texts.load}
            </button>
            {basket.canUndo ? (
              <button type="button" className="dock-small-button" data-tooltip={texts.undoTitle} onClick={basket.undo}>
                {texts.undo}
              </button>
            ) : (
              <button
                type="button"
                className="dock-small-button"
                data-tooltip={texts.clearTitle}
                disabled={count === 0}
                onClick={basket.clearAll}
              >
                {texts.clear}
              </button>
            )}
          </div>
          <div className="dock-output-scroll" style={{ maxHeight: dockMode === "floating" ? 80 : 240 }}>
            <DockOutput items={items} shown={shown} joiner={basket.wordJoiner} />
          </div>
        </div>

        {slotNames.length > 0 && <DockVariableBar names={slotNames} onChange={basket.setVariableValue} registerInput={registerInput} />}

        {count > 0 ? (
          <div className="dock-rows category-rows">
            <CategoryDragArea
              items={items}
              onLiveChange={basket.replaceItems}
              onDrop={(next, reorder) => (reorder ? basket.reorderTags(reorder[0], reorder[1]) : basket.replaceItems(next))}
              onCancel={basket.replaceItems}
              renderOverlay={(item) => <BasketChipFace item={item} />}
            >
              {groups.map((group) => (
                <div key={group.category} className="category-row">
                  <span className="category-row-label" title={rowLabel.full(group.category)}>
                    <CategoryDot category={group.category === OTHER_CATEGORY ? null : group.category} />
                    {rowLabel.short(group.category)}
                  </span>
                  <span className="category-row-divider" />
                  <CategoryRowDrop
                    category={group.category}
                    items={group.items}
                    className="category-row-chips"
                    renderChip={(item) => (
                      <BasketChip
                        item={item}
                        translation={shown?.get(normalizeTagKey(item.text))}
                        autoEdit={autoEditId === item.id}
                        onAutoEditConsumed={consumeAutoEdit}
                        onRemove={basket.removeTag}
                        onRename={basket.renameTag}
                        onVariableClick={jumpToVariable}
                      />
                    )}
                  />
                </div>
              ))}
            </CategoryDragArea>
          </div>
        ) : (
          <div className="dock-empty">
            <BasketIcon size={22} />
            <strong>{basketTexts.emptyTitle}</strong>
            <span>{basketTexts.emptyHint}</span>
          </div>
        )}

        <div className="dock-footer">
          <button
            type="button"
            className="dock-small-button"
            data-tooltip={texts.addVariableTitle}
            onClick={() => addAndEdit("{variable}")}
          >
            {texts.addVariable}
          </button>
          <button type="button" className="dock-small-button" data-tooltip={texts.addTagTitle} onClick={() => addAndEdit("")}>
            {texts.addTag}
          </button>
        </div>
      </div>

      {!isOpen && (
        <button
          ref={trigger}
          type="button"
          className="prompt-basket-trigger"
          aria-label={count > 0 ? pluralText(locale, count, { one: texts.openCountOne, other: texts.openCountOther }) : texts.open}
          onClick={() => {
            focusAfterToggle.current = true;
            basket.setIsOpen(true);
            if (dockMode !== "right") focusDock();
          }}
        >
          <BasketIcon size={16} />
          {texts.title}
          {count > 0 && (
            <span className="basket-count-badge" data-bump={bump || undefined}>
              {count}
            </span>
          )}
        </button>
      )}

      <QuickSavePopover anchor={saveAnchor} open={popover === "save"} onClose={() => setPopover(null)} translations={translations} />
      <LoadTemplatePopover anchor={loadAnchor} open={popover === "load"} onClose={() => setPopover(null)} onLoad={loader.requestLoad} />
      {loader.pendingTemplate && (
        <FillVariablesDialog
          template={loader.pendingTemplate}
          onConfirm={loader.confirmSubstitution}
          onCancel={loader.cancelSubstitution}
          returnFocus={() => loadAnchor.current}
        />
      )}
    </>
  );
}
function DockVariableBar(props: Omit<VariableBarProps, "variableValues">) {
  return <VariableBar {...props} variableValues={useBasketValues().variableValues} />;
}
