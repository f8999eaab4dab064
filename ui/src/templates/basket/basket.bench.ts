// The basket's compiled prompt and the dock's output entries for 300 items in 17 categories,
// beside a reference in the same run: joining the same texts with ", " and nothing else.
//   cd ui && npx vitest bench --run src/templates
import { bench, describe } from "vitest";
import { CATEGORY_IDS } from "../../library/categories";
import {
  compileBasket,
  compileDisplayTags,
  fillBasketCompile,
  prepareBasketCompile,
  sortByPriority,
  type BasketItem,
} from "../logic/promptTemplateLogic";

const items: BasketItem[] = Array.from({ length: 300 }, (_, index) => ({
  id: String(index),
  text: index % 25 === 0 ? `{slot${index}}` : `  tag number\n${index} `,
  category: CATEGORY_IDS[index % 17],
}));
const values = Object.fromEntries(items.filter((_, index) => index % 50 === 0).map((_, index) => [`slot${index * 50}`, "a value"]));
const texts = items.map((item) => item.text);
const parts = prepareBasketCompile(items, "underscore");

describe("300 basket items in 17 categories (goal: compiling under 2 ms)", () => {
  bench("compileBasket (group, tier order, slots filled, joiner)", () => {
    compileBasket(items, values, "underscore");
  });
  bench("a keystroke's compile: slots filled into the parts prepared when the items changed", () => {
    fillBasketCompile(parts, values, "underscore");
  });
  bench("the dock's output entries (compileDisplayTags over the compile order)", () => {
    compileDisplayTags(
      sortByPriority(items).map((item) => ({ text: item.text, isActive: true, translation: null, isVariable: false, isFilled: false })),
      "space",
    );
  });
  bench("reference: joining the texts", () => {
    texts.join(", ");
  });
});
