// Every table at once, for checks that compare the languages; the page loads them one by one.
import { en } from "./tables/en";
import { es } from "./tables/es";
import { ja } from "./tables/ja";
import { ko } from "./tables/ko";
import { pt } from "./tables/pt";
import { zhCN } from "./tables/zh-CN";
import { zhTW } from "./tables/zh-TW";
import type { UiLanguage, UiTexts } from "./languages";

export const UI_TEXTS: Record<UiLanguage, UiTexts> = { en, ko, ja, "zh-CN": zhCN, "zh-TW": zhTW, es, pt };
