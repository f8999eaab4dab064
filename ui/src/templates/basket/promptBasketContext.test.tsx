import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import type { PromptTemplate } from "../../ipc";
import { useTemplateLoader } from "../editor/templateLoader";
import {
  DOCK_MODE_KEY,
  DOCK_OPEN_KEY,
  PromptBasketProvider,
  useBasketItems,
  useBasketValues,
  usePromptBasket,
} from "./promptBasketContext";

afterEach(() => localStorage.clear());

const wrapper = ({ children }: { children: ReactNode }) => <PromptBasketProvider>{children}</PromptBasketProvider>;
const renderBasket = () => renderHook(() => ({ basket: usePromptBasket(), loader: useTemplateLoader() }), { wrapper });
const texts = (items: readonly { text: string }[]) => items.map((item) => item.text);

const template = (tags: string[], variables: string[] = []): PromptTemplate =>
  ({
    id: "t1",
    title: "T",
    description: null,
    tags: tags.map((text) => ({ text, category: null, translation: null })),
    variables,
  }) as unknown as PromptTemplate;

describe("the prompt basket", () => {
  it("refuses to be used outside its provider", () => {
    expect(() => renderHook(() => usePromptBasket())).toThrow("usePromptBasket must be used within a PromptBasketProvider");
  });

  it("compiles in tier order with the joiner, toggles by tag key and lets addTag duplicate", () => {
    const { result } = renderBasket();
    act(() => {
      const { toggleTag } = result.current.basket;
      toggleTag("portrait", "SUBJECT");
      toggleTag("red hair", "HAIR_STYLE");
      toggleTag("  soft\nlight ", "LIGHTING_COLOR");
      toggleTag("smile");
      toggleTag("blue eyes", "FACIAL_FEATURES");
    });
    expect(result.current.basket.compiledPrompt).toBe("portrait, red hair, blue eyes, soft light, smile");
    act(() => result.current.basket.setWordJoiner("underscore"));
    expect(result.current.basket.compiledPrompt).toBe("portrait, red_hair, blue_eyes, soft_light, smile");

    act(() => result.current.basket.toggleTag("Red Hair "));
    expect(texts(result.current.basket.items)).not.toContain("red hair");
    expect(result.current.basket.isTagInBasket(" PORTRAIT")).toBe(true);
    act(() => {
      result.current.basket.addTag("smile");
    });
    expect(texts(result.current.basket.items).filter((text) => text === "smile")).toHaveLength(2);
  });

  it("offers Undo only right after a Clear or Load of a non-empty basket", () => {
    const { result } = renderBasket();
    act(() => result.current.basket.clearAll());
    expect(result.current.basket.canUndo).toBe(false);

    act(() => {
      result.current.basket.addTag("{character}");
      result.current.basket.setVariableValue("character", "dragon");
    });
    act(() => result.current.basket.clearAll());
    expect(result.current.basket.items).toEqual([]);
    expect(result.current.basket.canUndo).toBe(true);
    act(() => result.current.basket.setWordJoiner("hyphen"));
    expect(result.current.basket.canUndo).toBe(true);
    act(() => result.current.basket.undo());
    expect(texts(result.current.basket.items)).toEqual(["{character}"]);
    expect(result.current.basket.variableValues).toEqual({ character: "dragon" });
    expect(result.current.basket.compiledPrompt).toBe("dragon");

    act(() => result.current.basket.clearAll());
    act(() => {
      result.current.basket.addTag("cat");
    });
    expect(result.current.basket.canUndo).toBe(false);
  });

  it("opens the dock when the first item arrives and keeps the open flag and the mode stored", () => {
    localStorage.setItem(DOCK_OPEN_KEY, "false");
    localStorage.setItem(DOCK_MODE_KEY, "sideways");
    const { result } = renderBasket();
    expect(result.current.basket.isOpen).toBe(false);
    expect(result.current.basket.dockMode).toBe("right");
    act(() => result.current.basket.toggleTag("cat"));
    expect(result.current.basket.isOpen).toBe(true);
    expect(localStorage.getItem(DOCK_OPEN_KEY)).toBe("true");
    act(() => result.current.basket.setIsOpen(false));
    act(() => {
      result.current.basket.addTag("dog");
    });
    expect(result.current.basket.isOpen).toBe(false);
    act(() => result.current.basket.setDockMode("bottom"));
    expect(localStorage.getItem(DOCK_MODE_KEY)).toBe("bottom");
  });

  it("loads a template without variables at once with Undo, and through the values dialog without", () => {
    const { result } = renderBasket();
    act(() => result.current.basket.toggleTag("CAT "));
    act(() => result.current.loader.requestLoad(template(["cat", "Cat", "dog"]), "append"));
    expect(texts(result.current.basket.items)).toEqual(["CAT ", "dog"]);
    act(() => result.current.loader.requestLoad(template(["sun"]), "overwrite"));
    expect(texts(result.current.basket.items)).toEqual(["sun"]);
    expect(result.current.basket.canUndo).toBe(true);
    act(() => result.current.basket.undo());
    expect(texts(result.current.basket.items)).toEqual(["CAT ", "dog"]);

    act(() =>
      result.current.loader.requestLoad(template(["portrait of {character}", "{character}", "{mood}"], ["character", "mood"]), "overwrite"),
    );
    expect(result.current.loader.pendingTemplate?.id).toBe("t1");
    expect(texts(result.current.basket.items)).toEqual(["CAT ", "dog"]);
    act(() => result.current.loader.confirmSubstitution({ character: "dragon", mood: "" }));
    expect(result.current.loader.pendingTemplate).toBeNull();
    expect(texts(result.current.basket.items)).toEqual(["portrait of dragon", "{character}", "{mood}"]);
    expect(result.current.basket.variableValues).toEqual({ character: "dragon", mood: "" });
    expect(result.current.basket.canUndo).toBe(false);

    act(() => result.current.loader.requestLoad(template(["{x}"], ["x"]), "append"));
    act(() => result.current.loader.cancelSubstitution());
    expect(result.current.loader.pendingTemplate).toBeNull();
    expect(texts(result.current.basket.items)).not.toContain("{x}");
  });

  it("sends a variable value only to what reads the values, and the slot's value into the prompt", () => {
    const renders = { items: 0, values: 0 };
    const { result } = renderHook(
      () => {
        const items = useBasketItems();
        renders.items++;
        return items;
      },
      {
        wrapper: ({ children }) => (
          <PromptBasketProvider>
            {children}
            <ValuesReader onRender={() => renders.values++} />
          </PromptBasketProvider>
        ),
      },
    );
    act(() => {
      result.current.addTag("{mood}", "SUBJECT");
      result.current.addTag("  soft\nlight ");
      result.current.setWordJoiner("underscore");
    });
    const before = { ...renders };
    act(() => result.current.setVariableValue("mood", "  very calm "));
    expect(renders.items).toBe(before.items);
    expect(renders.values).toBe(before.values + 1);
    expect(lastPrompt).toBe("very_calm, soft_light");
  });
});

let lastPrompt = "";
function ValuesReader({ onRender }: { onRender: () => void }) {
  lastPrompt = useBasketValues().compiledPrompt;
  onRender();
  return null;
}
