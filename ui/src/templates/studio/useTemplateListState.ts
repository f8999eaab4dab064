// What the template list shows and keeps: the selected and opened folders, the persona filter and
// the search, the folder dialog open, and the rows they make of the tree.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { usePersonas } from "../../library/queries";
import {
  PERSONA_FILTER_ALL,
  effectiveFolderId,
  filterAndSortTemplates,
  filterTreeByTemplates,
  flattenVisibleTree,
  folderAncestry,
  resolvePersonaFilter,
  searchFolders,
  templateMatchesPersonaFilter,
  treeTemplates,
  type FolderNode,
  type FolderTree,
  type TemplateSort,
} from "../logic/folderTree";
import type { Row } from "./ListArea";

export type ListDialog = { kind: "new-folder"; parentId: string | null } | { kind: "settings"; folderId: string };

export function useTemplateListState(
  tree: FolderTree,
  sort: TemplateSort,
  selectedTemplateId: string | null,
  onSelectTemplate: (id: string) => void,
) {
  const personas = usePersonas();
  const [selectedFolderId, setSelectedFolderId] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => new Set());
  const [search, setSearch] = useState("");
  const [personaFilter, setPersonaFilter] = useState(PERSONA_FILTER_ALL);
  const [dialog, setDialog] = useState<ListDialog | null>(null);
  const [focusFolderId, setFocusFolderId] = useState<string | null>(null);

  const knownPersonaIds = useMemo(() => new Set(personas.map((persona) => persona.id)), [personas]);
  const filter = resolvePersonaFilter(personaFilter, knownPersonaIds);
  const filteredTree = useMemo(
    () =>
      filter === PERSONA_FILTER_ALL
        ? tree
        : filterTreeByTemplates(tree, (entry) => templateMatchesPersonaFilter(entry.personaId, filter, knownPersonaIds)),
    [tree, filter, knownPersonaIds],
  );
  const searching = search.trim() !== "";
  const selectedFolder = selectedFolderId !== null && tree.nodes.has(selectedFolderId) ? selectedFolderId : null;

  const expand = (ids: Iterable<string>) =>
    setExpanded((current) => {
      const next = new Set(current);
      for (const id of ids) next.add(id);
      return next.size === current.size ? current : next;
    });

  // Every folder down to a newly selected template opens, once the template is in the tree.
  const expandedFor = useRef<string | null>(null);
  useEffect(() => {
    if (selectedTemplateId === null || expandedFor.current === selectedTemplateId) return;
    const template = treeTemplates(tree).find((entry) => entry.id === selectedTemplateId);
    if (!template) return;
    expandedFor.current = selectedTemplateId;
    expand(folderAncestry(effectiveFolderId(template, tree), tree).map((node) => node.folder.id));
  }, [selectedTemplateId, tree]);

  useEffect(() => {
    if (filter !== PERSONA_FILTER_ALL) expand(filteredTree.nodes.keys());
    // Only a change of the filter opens everything; later refetches keep what the user closed.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- see above
  }, [filter]);

  const rows = useMemo<Row[]>(() => {
    if (!searching) return flattenVisibleTree(filteredTree, expanded);
    const folders = searchFolders(search, filteredTree).map((node): Row => ({ kind: "search-folder", node }));
    const templates = filterAndSortTemplates(treeTemplates(filteredTree), search, sort).map((template): Row => ({
      kind: "search-template",
      template,
    }));
    return [...folders, ...templates];
  }, [searching, search, filteredTree, expanded, sort]);

  const openFolderFromSearch = (node: FolderNode) => {
    setSearch("");
    setSelectedFolderId(node.folder.id);
    expand([...folderAncestry(node.folder.id, tree).map((entry) => entry.folder.id)]);
    setFocusFolderId(node.folder.id);
  };

  // Stable handlers, so rows that stay mounted while the list scrolls are not drawn again.
  const clearFocusRequest = useCallback(() => setFocusFolderId(null), []);
  const toggleFolder = useCallback((id: string) => {
    setSelectedFolderId(id);
    setExpanded((current) => {
      const next = new Set(current);
      if (!next.delete(id)) next.add(id);
      return next;
    });
  }, []);
  const openFolderSettings = useCallback((id: string) => {
    setSelectedFolderId(id);
    setDialog({ kind: "settings", folderId: id });
  }, []);
  const selectTemplateInTree = useCallback(
    (id: string) => {
      onSelectTemplate(id);
      setSelectedFolderId(null);
    },
    [onSelectTemplate],
  );

  return {
    rows,
    searching,
    search,
    setSearch,
    personaFilter,
    setPersonaFilter,
    filter,
    selectedFolder,
    setSelectedFolderId,
    focusFolderId,
    dialog,
    setDialog,
    expand,
    openFolderFromSearch,
    clearFocusRequest,
    toggleFolder,
    openFolderSettings,
    selectTemplateInTree,
  };
}
