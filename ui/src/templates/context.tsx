// The template area's providers that the root mounts, the tag copy menu and the prompt basket,
// and the basket hooks the tag chips use.
export { TagCopyMenuProvider, useTagCopyMenu, type TagCopyMenu } from "./basket/chips/tagCopyMenu";
export {
  PromptBasketProvider,
  usePromptBasket,
  useOptionalPromptBasket,
  type DockMode,
  type PromptBasket,
} from "./basket/promptBasketContext";
