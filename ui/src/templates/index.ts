// What other areas use of the templates area: the export hook and the persona filter (the Tag
// Insights screen's CSV export and its filter).
export { useDataExport, type DataExport } from "./dataExport";
export { PersonaFilterSelect, type PersonaFilterSelectProps } from "./studio/PersonaFilterSelect";
export { PERSONA_FILTER_ALL, PERSONA_FILTER_NONE } from "./logic/folderTree";
