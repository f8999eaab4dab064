// A folder among the search results: its name over its parent's path, and how many templates it
// holds; a click opens it in the tree.
import { folderPath, subtreeTemplateCount, type FolderNode, type FolderTree } from "../logic/folderTree";
import { FolderIcon } from "./icons";

interface SearchFolderRowProps {
  node: FolderNode;
  tree: FolderTree;
  onOpen: (node: FolderNode) => void;
}

export function SearchFolderRow({ node, tree, onOpen }: SearchFolderRowProps) {
  return (
    <button type="button" className="template-search-folder" title={folderPath(node.folder.id, tree)} onClick={() => onOpen(node)}>
      <FolderIcon />
      <span className="template-search-folder-text">
        <span className="template-row-name">{node.folder.name}</span>
        <span className="template-card-path">{folderPath(node.parentId, tree)}</span>
      </span>
      <span className="folder-count">{subtreeTemplateCount(node)}</span>
    </button>
  );
}
