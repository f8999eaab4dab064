import { useRef, useState, type CSSProperties, type ReactNode } from "react";
import { en } from "../../../src/i18n/tables/en";
import {
  AI_PROVIDERS_TARGET,
  AppErrorBoundary,
  BasketIcon,
  CheckIcon,
  CopyIcon,
  CustomSelect,
  LabeledField,
  LeadingIcon,
  LightBulbIcon,
  Modal,
  SearchIcon,
  SettingRow,
  SettingsCard,
  ToggleSwitch,
  VirtualScrollbar,
  WarningIcon,
  useAppNavigation,
  useResizablePanel,
  useShake,
  useToast,
  viewTitle,
  type SelectOption,
} from "../../../src/shell";

const CATEGORIES = ["subject", "environment", "action-pose", "lighting-color", "attire-details", "style-medium", "custom"];

const MANY_OPTIONS: SelectOption[] = Array.from({ length: 30 }, (_, index) => ({
  value: `option-${index + 1}`,
  label: `Option ${index + 1}`,
  disabled: index === 2,
  dividerBefore: index === 10,
}));

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section aria-label={title} style={{ marginBottom: "var(--space-4)" }}>
      <h2 style={{ marginBottom: "var(--space-2)" }}>{title}</h2>
      <div style={{ display: "flex", flexWrap: "wrap", gap: "var(--space-3)", alignItems: "center" }}>{children}</div>
    </section>
  );
}

function setRootAttribute(name: string, value: string | null) {
  if (value === null) document.documentElement.removeAttribute(name);
  else document.documentElement.setAttribute(name, value);
}

function ThemeBar() {
  return (
    <Section title="Theme">
      <button type="button" className="icon-button" onClick={() => setRootAttribute("data-theme", "dark")}>
        Dark
      </button>
      <button type="button" className="icon-button" onClick={() => setRootAttribute("data-theme", "light")}>
        Light
      </button>
      <button type="button" className="icon-button" onClick={() => setRootAttribute("data-tag-colors", "mono")}>
        Monotone tags
      </button>
      <button type="button" className="icon-button" onClick={() => setRootAttribute("data-tag-colors", "color")}>
        Coloured tags
      </button>
    </Section>
  );
}

function Buttons() {
  const [pressed, setPressed] = useState(true);
  return (
    <Section title="Buttons">
      <button
        type="button"
        className="accent-glass-button"
        style={{ padding: "8px 16px", borderRadius: "var(--radius-sm)", color: "var(--color-accent-fg)" }}
      >
        Save
      </button>
      <button type="button" className="icon-button" aria-pressed={pressed} onClick={() => setPressed(!pressed)}>
        <LeadingIcon>
          <SearchIcon />
        </LeadingIcon>
        Pressed
      </button>
      <button type="button" className="icon-button" disabled>
        Disabled
      </button>
      <label style={{ display: "inline-flex", gap: 6, alignItems: "center" }}>
        <input type="checkbox" defaultChecked /> Checkbox
      </label>
      <label style={{ display: "inline-flex", gap: 6, alignItems: "center" }}>
        <input type="radio" name="gallery-radio" defaultChecked /> Radio
      </label>
    </Section>
  );
}

function Fields() {
  const shake = useShake<HTMLInputElement>();
  const [name, setName] = useState("");
  return (
    <Section title="Fields">
      <div style={{ width: 260 }}>
        <LabeledField label="Persona name" caption="Press Check with the field empty to see it refused.">
          <input
            ref={shake.ref}
            className="text-input"
            aria-label="Persona name"
            data-invalid={shake.invalid ? "true" : undefined}
            aria-invalid={shake.invalid}
            value={name}
            onChange={(event) => {
              shake.clear();
              setName(event.target.value);
            }}
          />
        </LabeledField>
      </div>
      <button type="button" className="icon-button" onClick={() => (name.trim() ? undefined : shake.trigger())}>
        Check
      </button>
    </Section>
  );
}

function Switches() {
  const [on, setOn] = useState(true);
  const [small, setSmall] = useState(false);
  return (
    <Section title="Switches">
      <ToggleSwitch checked={on} onChange={setOn} label="Auto analyse" />
      <ToggleSwitch checked={small} onChange={setSmall} label="Small switch" size="sm" />
      <ToggleSwitch checked={false} onChange={() => {}} label="Disabled switch" disabled />
      <ToggleSwitch checked onChange={() => {}} label="Locked switch" locked />
    </Section>
  );
}

function Selects() {
  const [value, setValue] = useState("option-1");
  const [minimal, setMinimal] = useState("option-4");
  return (
    <Section title="Selects">
      <div style={{ width: 220 }}>
        <CustomSelect aria-label="Default select" value={value} onChange={setValue} options={MANY_OPTIONS} fullWidth />
      </div>
      <CustomSelect aria-label="Minimal select" variant="minimal" value={minimal} onChange={setMinimal} options={MANY_OPTIONS} />
      <CustomSelect aria-label="Disabled select" value="option-1" onChange={() => {}} options={MANY_OPTIONS} disabled />
    </Section>
  );
}

/** Triggers pinned above the bottom edge, to see how much room the menu gets. */
function BottomSelects() {
  const [near, setNear] = useState("option-1");
  const [nearer, setNearer] = useState("option-1");
  const pinned = (bottom: number, left: number): CSSProperties => ({ position: "fixed", bottom, left, width: 180 });
  return (
    <>
      <div style={pinned(200, 720)}>
        <CustomSelect aria-label="Select 200 px above the bottom" value={near} onChange={setNear} options={MANY_OPTIONS} fullWidth />
      </div>
      <div style={pinned(50, 920)}>
        <CustomSelect aria-label="Select 50 px above the bottom" value={nearer} onChange={setNearer} options={MANY_OPTIONS} fullWidth />
      </div>
    </>
  );
}

function Panels() {
  const panel = useResizablePanel("gallery-panel-width");
  const scrollRef = useRef<HTMLDivElement | null>(null);
  return (
    <Section title="Panels">
      <div ref={panel.rootRef} style={{ display: "flex", width: 800, height: 160, ...panel.rootDragStyle }}>
        <div
          ref={scrollRef}
          aria-label="Scrolling list"
          style={{ width: panel.width, overflowY: "auto", background: "var(--color-bg-section)", borderRadius: "var(--radius-sm)" }}
        >
          {Array.from({ length: 40 }, (_, index) => (
            <div key={index} className="sidebar-row">
              Row {index + 1}
            </div>
          ))}
        </div>
        <div aria-label="Resize list" {...panel.separatorProps} />
        <div style={{ flex: 1 }}>
          <SettingsCard>
            <SettingRow
              title="Auto analyse"
              caption="Analyse every image on import."
              control={<ToggleSwitch checked onChange={() => {}} label="Row switch" />}
            />
            <SettingRow title="Second row" caption="Rows after the first get a separator." />
          </SettingsCard>
        </div>
      </div>
      <VirtualScrollbar targetRef={scrollRef} />
    </Section>
  );
}

function Busy() {
  return (
    <Section title="Busy">
      <span className="spinner" aria-label="Working" role="status" />
      <span className="skeleton-block" style={{ width: 120, height: 14 }} />
      <div className="progress-track" style={{ width: 200 }}>
        <div className="progress-fill" style={{ width: "60%" }} />
      </div>
      <span className="selectable-text">Selectable text</span>
      <span className="info-tooltip">
        <span className="info-tooltip-icon" tabIndex={0}>
          i
        </span>
        <span className="info-tooltip-bubble">A tooltip bubble</span>
      </span>
    </Section>
  );
}

function Icons() {
  return (
    <Section title="Icons">
      <WarningIcon />
      <CheckIcon />
      <LightBulbIcon />
      <BasketIcon />
      <SearchIcon />
      <CopyIcon />
    </Section>
  );
}

function Chips() {
  return (
    <Section title="Tag palettes">
      {CATEGORIES.map((category) => (
        <span
          key={category}
          data-category={category}
          style={{
            padding: "2px 8px",
            borderRadius: "var(--radius-sm)",
            fontFamily: "var(--font-family-mono)",
            fontSize: "var(--font-size-caption)",
            fontWeight: "var(--font-weight-caption)",
            background: `var(--cat-${category}-bg)`,
            color: `var(--cat-${category}-fg)`,
            border: `1px solid var(--cat-${category}-border)`,
          }}
        >
          {category}
        </span>
      ))}
      <span
        data-category="generated"
        style={{
          padding: "2px 8px",
          borderRadius: "var(--radius-sm)",
          fontSize: "var(--font-size-caption)",
          background: "var(--tag-gen-bg, hsl(200 60% 95%))",
          color: "var(--tag-gen-fg, hsl(200 60% 30%))",
          border: "1px solid var(--tag-gen-border, hsl(200 60% 80%))",
        }}
      >
        composition
      </span>
    </Section>
  );
}

function Toasts() {
  const { showToast } = useToast();
  const setDock = (name: string, value: string | null) =>
    value === null ? document.documentElement.style.removeProperty(name) : document.documentElement.style.setProperty(name, value);
  return (
    <Section title="Toasts">
      <button type="button" className="icon-button" onClick={() => showToast("Image imported", "success")}>
        Success toast
      </button>
      <button type="button" className="icon-button" onClick={() => showToast("Analysis queued", "info")}>
        Info toast
      </button>
      <button type="button" className="icon-button" onClick={() => showToast("The connection failed.")}>
        Error toast
      </button>
      <button type="button" className="icon-button" onClick={() => setDock("--prompt-dock-reserved-height", "300px")}>
        Bottom dock
      </button>
      <button type="button" className="icon-button" onClick={() => setDock("--prompt-dock-reserved-width", "360px")}>
        Right dock
      </button>
      <button
        type="button"
        className="icon-button"
        onClick={() => {
          setDock("--prompt-dock-reserved-height", null);
          setDock("--prompt-dock-reserved-width", null);
        }}
      >
        No dock
      </button>
    </Section>
  );
}

function Dialogs() {
  const [open, setOpen] = useState<"short" | "tall" | null>(null);
  const close = () => setOpen(null);
  return (
    <Section title="Dialogs">
      <button type="button" className="icon-button" onClick={() => setOpen("short")}>
        Open dialog
      </button>
      <button type="button" className="icon-button" onClick={() => setOpen("tall")}>
        Open tall dialog
      </button>
      {open && (
        <Modal
          title={open === "tall" ? "Tall dialog" : "Rename persona"}
          onCancel={close}
          footer={
            <div style={{ display: "flex", justifyContent: "flex-end" }}>
              <button
                type="button"
                className="accent-glass-button"
                style={{ padding: "6px 14px", borderRadius: "var(--radius-sm)", color: "var(--color-accent-fg)" }}
                onClick={close}
              >
                Done
              </button>
            </div>
          }
        >
          {open === "tall" ? (
            Array.from({ length: 80 }, (_, index) => <p key={index}>Paragraph {index + 1} of a body taller than the window.</p>)
          ) : (
            <input className="text-input" aria-label="New name" defaultValue="Mira" />
          )}
        </Modal>
      )}
    </Section>
  );
}

function Navigation() {
  const { view, setView, goToSettings, isNavigating } = useAppNavigation();
  return (
    <Section title="Navigation">
      <span>
        Current view: {viewTitle(view, en)}
        {isNavigating ? " (changing)" : ""}
      </span>
      <button type="button" className="icon-button" onClick={() => setView({ name: "all-vault", filter: "inbox" })}>
        Inbox
      </button>
      <button type="button" className="icon-button" onClick={() => goToSettings(AI_PROVIDERS_TARGET)}>
        AI settings
      </button>
    </Section>
  );
}

function Failing({ message }: { message: string }): never {
  throw new Error(message);
}

function Boundaries() {
  const [viewBroken, setViewBroken] = useState(false);
  const [pageBroken, setPageBroken] = useState(false);
  return (
    <Section title="Error boundaries">
      <button type="button" className="icon-button" onClick={() => setViewBroken(true)}>
        Break the view
      </button>
      <button type="button" className="icon-button" onClick={() => setPageBroken(true)}>
        Break the page
      </button>
      <div style={{ width: "100%" }}>
        <AppErrorBoundary scope="all-vault">
          {viewBroken ? <Failing message="database error: locked" /> : <p>View content</p>}
        </AppErrorBoundary>
      </div>
      {pageBroken && <Failing message="io error: gone" />}
    </Section>
  );
}

export function Gallery() {
  return (
    <main style={{ padding: "var(--space-4)", paddingBottom: 320 }}>
      <h1 style={{ marginBottom: "var(--space-4)" }}>UI kit gallery</h1>
      <ThemeBar />
      <Buttons />
      <Fields />
      <Switches />
      <Selects />
      <Panels />
      <Busy />
      <Icons />
      <Chips />
      <Toasts />
      <Dialogs />
      <Navigation />
      <Boundaries />
      <BottomSelects />
    </main>
  );
}
