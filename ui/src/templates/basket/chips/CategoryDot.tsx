import { categoryTagColors } from "../../../library/categories";
import { currentTheme } from "./chipLooks";
import "../basket.css";

export function CategoryDot({ category }: { category: string | null | undefined }) {
  return <span className="category-dot" style={{ background: categoryTagColors(category, currentTheme()).color }} />;
}
