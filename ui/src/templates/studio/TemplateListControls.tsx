// The controls above the template list: new template, new folder and export; the persona filter
// and the search; the sort.
import { useT } from "../../i18n";
import { SearchIcon } from "../../shell";
import { useDataExport } from "../dataExport";
import type { TemplateSort } from "../logic/folderTree";
import { DownloadIcon, FolderIcon } from "./icons";
import { PersonaFilterSelect } from "./PersonaFilterSelect";

interface TemplateListControlsProps {
  onNewTemplate: () => void;
  /** Whether a new folder goes into the selected one. */
  folderSelected: boolean;
  onNewFolder: () => void;
  personaFilter: string;
  onPersonaFilterChange: (value: string) => void;
  search: string;
  onSearchChange: (value: string) => void;
  sort: TemplateSort;
  onSortChange: (sort: TemplateSort) => void;
}

export function TemplateListControls(props: TemplateListControlsProps) {
  const { onNewTemplate, folderSelected, onNewFolder, personaFilter, onPersonaFilterChange, search, onSearchChange, sort, onSortChange } =
    props;
  const allTexts = useT();
  const t = allTexts.promptTemplates;
  const exportTexts = allTexts.dataExport;
  const dataExport = useDataExport();
  return (
    <>
      <div className="template-list-toolbar">
        <button type="button" className="studio-button accent-glass-button" onClick={onNewTemplate}>
          + {t.createTitle}
        </button>
        <button
          type="button"
          className="studio-button"
          title={folderSelected ? t.newFolderInSelectedTooltip : t.newFolderTooltip}
          onClick={onNewFolder}
        >
          <FolderIcon size={14} />
          {t.newFolder}
        </button>
        <button
          type="button"
          className="studio-button"
          title={exportTexts.exportTemplatesTitle}
          aria-label={exportTexts.exportTemplatesTitle}
          disabled={dataExport.busy}
          aria-busy={dataExport.busy}
          onClick={() => void dataExport.exportTemplates()}
        >
          <DownloadIcon />
          {dataExport.busy ? exportTexts.exportingTemplates : exportTexts.exportTemplates}
        </button>
      </div>
      <div className="template-list-filters">
        <PersonaFilterSelect
          value={personaFilter}
          onChange={onPersonaFilterChange}
          allLabel={t.personaFilterAll}
          noneLabel={t.personaFilterNone}
          aria-label={t.personaFilterLabel}
        />
        <label className="template-search">
          <SearchIcon size={13} />
          <input
            type="search"
            value={search}
            placeholder={t.searchPlaceholder}
            title={t.searchPlaceholder}
            aria-label={t.searchPlaceholder}
            onChange={(event) => onSearchChange(event.target.value)}
          />
        </label>
      </div>
      <div className="studio-segmented template-sort" role="group">
        {(["latest", "name"] as const).map((value) => (
          <button key={value} type="button" aria-pressed={sort === value} onClick={() => onSortChange(value)}>
            {value === "latest" ? t.sortLatest : t.sortName}
          </button>
        ))}
      </div>
    </>
  );
}
