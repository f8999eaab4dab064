import { memo } from "react";
import { interpolate, useT } from "../../i18n";
import type { PromptTemplate } from "../../ipc";
import { categoryTagColors, formatCategoryLabel, useCategoryLabel } from "../../library/categories";
import { localTimestamp, useTagTheme } from "./studioFormat";

const MAX_DOTS = 6;

export interface TemplateCardProps {
  template: PromptTemplate;
  /** Shown beside the title in search results. */
  path?: string;
  selected?: boolean;
}

/** A template's title, tag and variable counts, category dots and date; redrawn only when they change. */
export const TemplateCard = memo(function TemplateCard({ template, path, selected }: TemplateCardProps) {
  const t = useT().promptTemplates;
  const labelOf = useCategoryLabel();
  const theme = useTagTheme();
  const tagCount = template.tags.length;
  const variableCount = template.variables.length;
  let counts = interpolate(tagCount === 1 ? t.tagsOne : t.tagsOther, { count: tagCount });
  if (variableCount > 0)
    counts += " \u00b7 " + interpolate(variableCount === 1 ? t.variablesOne : t.variablesOther, { count: variableCount });
  const categories = [...new Set(template.tags.map((tag) => tag.category).filter((category): category is string => !!category))].slice(
    0,
    MAX_DOTS,
  );
  const date = localTimestamp(template.updatedAt === template.createdAt ? template.createdAt : template.updatedAt);
  const dateText = template.updatedAt === template.createdAt ? t.created : t.updated;
  return (
    <div
      className="template-card"
      data-selected={selected || undefined}
      title={path !== undefined ? `${template.title}\n${path}` : template.title}
    >
      <div className="template-card-title-row">
        <span className="template-card-title">{template.title}</span>
        {path !== undefined && <span className="template-card-path">{path}</span>}
      </div>
      <div className="template-card-meta">
        <span>{counts}</span>
        {categories.length > 0 && (
          <span className="template-card-dots">
            {categories.map((category) => (
              <span
                key={category}
                className="template-card-dot"
                title={formatCategoryLabel(labelOf(category))}
                style={{ background: categoryTagColors(category, theme).color }}
              />
            ))}
          </span>
        )}
        <span className="template-card-date">
          <span className="long">{interpolate(dateText, { date })}</span>
          <span className="short">{interpolate(dateText, { date: date.slice(5, 16) })}</span>
        </span>
      </div>
    </div>
  );
});
