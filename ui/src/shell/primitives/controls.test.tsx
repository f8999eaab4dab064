import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { ToggleSwitch } from "./ToggleSwitch";
import { useShake } from "./useShake";

describe("ToggleSwitch", () => {
  function Row({ locked = false, disabled = false, onSwitch }: { locked?: boolean; disabled?: boolean; onSwitch?: (v: boolean) => void }) {
    const [on, setOn] = useState(false);
    const change = (next: boolean) => {
      onSwitch?.(next);
      setOn(next);
    };
    return (
      // The whole row toggles too, as settings rows do.
      <div data-testid="row" onClick={() => change(!on)}>
        Auto analyse
        <ToggleSwitch checked={on} onChange={change} label="Auto analyse" locked={locked} disabled={disabled} />
      </div>
    );
  }

  it("changes the value once when clicked inside a row that also toggles", async () => {
    const user = userEvent.setup();
    render(<Row />);
    const toggle = screen.getByRole("switch", { name: "Auto analyse" });
    await user.click(toggle);
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    await user.click(screen.getByTestId("row"));
    expect(toggle.getAttribute("aria-checked")).toBe("false");
  });

  it("reports clicks while locked, and none while disabled", async () => {
    const user = userEvent.setup();
    const onSwitch = vi.fn();
    const { unmount } = render(<Row locked onSwitch={onSwitch} />);
    const locked = screen.getByRole("switch", { name: "Auto analyse" });
    expect(locked.getAttribute("aria-disabled")).toBe("true");
    await user.click(locked);
    expect(onSwitch).toHaveBeenCalledExactlyOnceWith(true);
    unmount();

    onSwitch.mockClear();
    render(<Row disabled onSwitch={onSwitch} />);
    await user.click(screen.getByRole("switch", { name: "Auto analyse" }));
    expect(onSwitch).not.toHaveBeenCalled();
  });
});

describe("useShake", () => {
  function NameForm() {
    const shake = useShake<HTMLInputElement>();
    const [name, setName] = useState("");
    return (
      <form
        onSubmit={(event) => {
          event.preventDefault();
          if (name.trim() === "") shake.trigger();
        }}
      >
        <input
          ref={shake.ref}
          aria-label="Name"
          className="text-input"
          data-invalid={shake.invalid ? "true" : undefined}
          aria-invalid={shake.invalid}
          value={name}
          onChange={(event) => {
            shake.clear();
            setName(event.target.value);
          }}
        />
        <button type="submit">Save</button>
      </form>
    );
  }

  it("marks and focuses a refused field, replays the shake each time, and clears on typing", async () => {
    const user = userEvent.setup();
    render(<NameForm />);
    const field = screen.getByRole("textbox", { name: "Name" });
    await user.click(screen.getByRole("button", { name: "Save" }));
    expect(document.activeElement).toBe(field);
    expect(field.getAttribute("aria-invalid")).toBe("true");
    expect(field.dataset.invalid).toBe("true");
    expect(field.classList.contains("shake")).toBe(true);

    const changes: (string | null)[] = [];
    const observer = new MutationObserver((records) => changes.push(...records.map((r) => r.oldValue)));
    observer.observe(field, { attributeFilter: ["class"], attributeOldValue: true });
    await user.click(screen.getByRole("button", { name: "Save" }));
    await act(async () => {});
    observer.disconnect();
    // The class went away and came back, so the animation starts over.
    expect(changes).toContain("text-input");
    expect(field.classList.contains("shake")).toBe(true);

    await user.type(field, "Mira");
    expect(field.getAttribute("aria-invalid")).toBe("false");
    expect(field.dataset.invalid).toBeUndefined();
  });
});
