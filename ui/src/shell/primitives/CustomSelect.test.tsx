import { fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { fakeLayout, setWindowHeight } from "../../testing/layout";
import { CustomSelect, selectMenuPlacement, stepEnabledOption, type SelectOption } from "./CustomSelect";

const rect = (top: number, left: number, width: number, height: number) =>
  ({ top, left, width, height, bottom: top + height, right: left + width }) as DOMRect;

describe("selectMenuPlacement", () => {
  it.each([
    [
      "plenty of room gives the 360 px cap",
      rect(100, 20, 200, 32),
      1000,
      { top: 136, left: 20, minWidth: 200, maxWidth: 320, maxHeight: 360 },
    ],
    [
      "a trigger 200 px above the bottom edge gets at most 188 px",
      rect(768, 20, 200, 32),
      1000,
      { top: 804, left: 20, minWidth: 200, maxWidth: 320, maxHeight: 188 },
    ],
    [
      "50 px left still gives 120 px, running past the edge",
      rect(918, 20, 200, 32),
      1000,
      { top: 954, left: 20, minWidth: 200, maxWidth: 320, maxHeight: 120 },
    ],
    [
      "a wide trigger allows the menu its own width",
      rect(100, 0, 480, 32),
      1000,
      { top: 136, left: 0, minWidth: 480, maxWidth: 480, maxHeight: 360 },
    ],
  ])("%s", (_name, trigger, windowHeight, expected) => {
    expect(selectMenuPlacement(trigger, windowHeight)).toEqual(expected);
  });
});

describe("stepEnabledOption", () => {
  const o = (value: string, disabled = false): SelectOption => ({ value, label: value, disabled });
  it.each<[string, SelectOption[], number, 1 | -1, number]>([
    ["moves down", [o("a"), o("b"), o("c")], 0, 1, 1],
    ["wraps from the last enabled to the first", [o("a"), o("b"), o("c", true)], 1, 1, 0],
    ["wraps upwards from the first", [o("a"), o("b"), o("c")], 0, -1, 2],
    ["skips disabled options", [o("a"), o("b", true), o("c")], 0, 1, 2],
    ["stays put when every option is disabled", [o("a", true), o("b", true)], -1, 1, -1],
    ["does nothing without options", [], -1, -1, -1],
    ["from no active option, down finds the first enabled", [o("a", true), o("b")], -1, 1, 1],
    ["from no active option, up finds the last enabled", [o("a"), o("b"), o("c", true)], -1, -1, 1],
  ])("%s", (_name, options, from, step, expected) => {
    expect(stepEnabledOption(options, from, step)).toBe(expected);
  });
});

const FRUIT: SelectOption[] = [
  { value: "apple", label: "Apple" },
  { value: "banana", label: "Banana", disabled: true },
  { value: "cherry", label: "Cherry" },
  { value: "damson", label: "Damson", dividerBefore: true },
];

function Harness({
  initial = "cherry",
  options = FRUIT,
  onChange,
  onOpen,
  openRequest,
  disabled,
}: {
  initial?: string;
  options?: SelectOption[];
  onChange?: (value: string) => void;
  onOpen?: () => void;
  openRequest?: number;
  disabled?: boolean;
}) {
  const [value, setValue] = useState(initial);
  return (
    <div>
      <p>Chosen: {value}</p>
      <CustomSelect
        aria-label="Fruit"
        value={value}
        options={options}
        onOpen={onOpen}
        openRequest={openRequest}
        disabled={disabled}
        onChange={(next) => {
          onChange?.(next);
          setValue(next);
        }}
      />
      <button type="button">Elsewhere</button>
    </div>
  );
}

const trigger = () => screen.getByRole("button", { name: "Fruit" });
const activeOption = () => screen.getAllByRole("option").find((option) => option.dataset.active === "true");

describe("CustomSelect", () => {
  it("shows the label of the current value on its trigger, and nothing for a value without option", () => {
    const { rerender } = render(<Harness initial="cherry" />);
    expect(trigger().textContent).toBe("Cherry");
    rerender(<Harness key="other" initial="plum" />);
    expect(trigger().textContent).toBe("");
  });

  it("opens from the keyboard on the current value, moves skipping disabled options and wraps, and chooses with Enter", async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<Harness onChange={onChange} />);
    trigger().focus();
    await user.keyboard("{ArrowDown}");
    expect(screen.getByRole("listbox")).toBeTruthy();
    expect(trigger().getAttribute("aria-expanded")).toBe("true");
    expect(activeOption()?.textContent).toBe("Cherry");
    expect(screen.getByRole("option", { name: "Cherry" }).getAttribute("aria-selected")).toBe("true");

    await user.keyboard("{ArrowDown}");
    expect(activeOption()?.textContent).toBe("Damson");
    await user.keyboard("{ArrowDown}");
    expect(activeOption()?.textContent).toBe("Apple");
    await user.keyboard("{ArrowDown}");
    expect(activeOption()?.textContent).toBe("Cherry");
    await user.keyboard("{ArrowUp}{ArrowUp}");
    expect(activeOption()?.textContent).toBe("Damson");

    await user.keyboard("{Enter}");
    expect(onChange).toHaveBeenCalledExactlyOnceWith("damson");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(screen.getByText("Chosen: damson")).toBeTruthy();
    expect(document.activeElement).toBe(trigger());
  });

  it("opens with the first enabled option active when the value matches none", async () => {
    const user = userEvent.setup();
    render(<Harness initial="plum" options={[{ value: "x", label: "X", disabled: true }, ...FRUIT.slice(2)]} />);
    await user.click(trigger());
    expect(activeOption()?.textContent).toBe("Cherry");
  });

  it("closes on Escape and gives focus back to the trigger", async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<Harness onChange={onChange} />);
    await user.click(trigger());
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(document.activeElement).toBe(trigger());
    expect(onChange).not.toHaveBeenCalled();
  });

  it("chooses with the pointer, and choosing the current value still reports it", async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<Harness onChange={onChange} />);
    await user.click(trigger());
    await user.click(screen.getByRole("option", { name: "Cherry" }));
    expect(onChange).toHaveBeenCalledExactlyOnceWith("cherry");
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("ignores a disabled option and a press on nothing enabled", async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<Harness onChange={onChange} options={FRUIT.map((option) => ({ ...option, disabled: true }))} />);
    await user.click(trigger());
    expect(activeOption()).toBeUndefined();
    await user.keyboard("{ArrowDown}{Enter}");
    expect(onChange).not.toHaveBeenCalled();
    expect(screen.getByRole("listbox")).toBeTruthy();
  });

  it("makes the option under the pointer active", async () => {
    const user = userEvent.setup();
    render(<Harness />);
    await user.click(trigger());
    await user.hover(screen.getByRole("option", { name: "Apple" }));
    expect(activeOption()?.textContent).toBe("Apple");
  });

  it("closes on a press outside without moving focus, and toggles on a second trigger click", async () => {
    const user = userEvent.setup();
    render(<Harness />);
    await user.click(trigger());
    await user.click(trigger());
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(document.activeElement).toBe(trigger());

    await user.click(trigger());
    fireEvent.pointerDown(screen.getByText(/Chosen/));
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(document.activeElement).toBe(trigger());
  });

  it("stays open for a press on its own overlay scrollbar and for its own scrolling, and closes when the page scrolls", async () => {
    const user = userEvent.setup();
    render(<Harness />);
    await user.click(trigger());
    const menu = screen.getByRole("listbox");
    fakeLayout(menu, { top: 40, left: 0, width: 200, height: 120, clientHeight: 120, scrollHeight: 600 });
    fireEvent.scroll(menu);
    const thumb = document.body.querySelector(".virtual-scrollbar-thumb");
    expect(thumb).not.toBeNull();
    fireEvent.pointerDown(thumb!);
    expect(screen.getByRole("listbox")).toBeTruthy();

    fireEvent.scroll(document);
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("places its menu below the trigger in the page body", async () => {
    const user = userEvent.setup();
    setWindowHeight(1000);
    render(<Harness />);
    fakeLayout(trigger(), { top: 768, left: 30, width: 180, height: 32 });
    await user.click(trigger());
    const menu = screen.getByRole("listbox");
    expect(menu.parentElement).toBe(document.body);
    expect(menu.style.top).toBe("804px");
    expect(menu.style.maxHeight).toBe("188px");
    expect(menu.style.maxWidth).toBe("320px");
  });

  it("calls onOpen on every opening, opens on each new open request, and stays shut while disabled", async () => {
    const user = userEvent.setup();
    const onOpen = vi.fn();
    const { rerender } = render(<Harness onOpen={onOpen} />);
    await user.click(trigger());
    await user.keyboard("{Escape}");
    await user.click(trigger());
    expect(onOpen).toHaveBeenCalledTimes(2);
    await user.keyboard("{Escape}");

    screen.getByRole("button", { name: "Elsewhere" }).focus();
    rerender(<Harness onOpen={onOpen} openRequest={1} />);
    expect(screen.getByRole("listbox")).toBeTruthy();
    expect(document.activeElement).toBe(trigger());
    await user.keyboard("{Escape}");
    rerender(<Harness onOpen={onOpen} openRequest={1} />);
    expect(screen.queryByRole("listbox")).toBeNull();
    rerender(<Harness onOpen={onOpen} openRequest={2} />);
    expect(screen.getByRole("listbox")).toBeTruthy();
    await user.keyboard("{Escape}");

    rerender(<Harness onOpen={onOpen} openRequest={3} disabled />);
    expect(screen.queryByRole("listbox")).toBeNull();
    await user.click(trigger());
    expect(screen.queryByRole("listbox")).toBeNull();
  });
});
