// The template area's data hooks over the template and folder commands. Reads live under
// ["prompt-templates"] and ["template-folders"]; each write refetches the family it changed.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useCallback, useMemo } from "react";
import { commands, unwrapCommandResult, type NewPromptTemplate, type NewTemplateFolder, type UpdatePromptTemplate } from "../ipc";
import { buildFolderTree, type FolderTree, type TemplateSort } from "./logic/folderTree";

export const PROMPT_TEMPLATES_KEY = ["prompt-templates"] as const;
export const TEMPLATE_FOLDERS_KEY = ["template-folders"] as const;

export function usePromptTemplates() {
  return useQuery({
    queryKey: PROMPT_TEMPLATES_KEY,
    queryFn: async () => unwrapCommandResult(await commands.listPromptTemplates()),
  });
}

export function useTemplateFolders() {
  return useQuery({
    queryKey: TEMPLATE_FOLDERS_KEY,
    queryFn: async () => unwrapCommandResult(await commands.listTemplateFolders()),
  });
}

function useTemplateMutation<Input, Output>(
  family: readonly string[],
  name: string,
  write: (input: Input) => Promise<Output>,
  alsoRefetch: readonly (readonly string[])[] = [],
  queue?: string,
) {
  const queryClient = useQueryClient();
  return useMutation<Output, Error, Input>({
    mutationKey: [family[0], name],
    scope: queue === undefined ? undefined : { id: queue },
    mutationFn: write,
    onSuccess: () => Promise.all([family, ...alsoRefetch].map((queryKey) => queryClient.invalidateQueries({ queryKey }))),
  });
}

export const useCreatePromptTemplate = () =>
  useTemplateMutation(PROMPT_TEMPLATES_KEY, "create", async (input: NewPromptTemplate) =>
    unwrapCommandResult(await commands.createPromptTemplate(input)),
  );

export const useUpdatePromptTemplate = () =>
  useTemplateMutation(PROMPT_TEMPLATES_KEY, "update", async ({ id, input }: { id: string; input: UpdatePromptTemplate }) =>
    unwrapCommandResult(await commands.updatePromptTemplate(id, input)),
  );

/**
 * Saves of one template's edits, each sent once the one before has answered. The mutation scope
 * queues them in the mutation cache itself, so a queued save already counts as a pending
 * template write and an export waits for every one.
 */
export function useQueuedTemplateSave(id: string, onFailed: (error: unknown) => void): (input: UpdatePromptTemplate) => void {
  const update = useTemplateMutation(
    PROMPT_TEMPLATES_KEY,
    "update",
    async (input: UpdatePromptTemplate) => unwrapCommandResult(await commands.updatePromptTemplate(id, input)),
    [],
    `prompt-template:${id}`,
  );
  const { mutateAsync } = update;
  return useCallback((input: UpdatePromptTemplate) => void mutateAsync(input).catch(onFailed), [mutateAsync, onFailed]);
}

export const useDeletePromptTemplate = () =>
  useTemplateMutation(PROMPT_TEMPLATES_KEY, "delete", async (id: string) => unwrapCommandResult(await commands.deletePromptTemplate(id)));

export const useSetPromptTemplatePersona = () =>
  useTemplateMutation(PROMPT_TEMPLATES_KEY, "persona", async ({ id, personaId }: { id: string; personaId: string | null }) =>
    unwrapCommandResult(await commands.setPromptTemplatePersona(id, personaId)),
  );

export const useMovePromptTemplate = () =>
  useTemplateMutation(PROMPT_TEMPLATES_KEY, "move", async ({ id, folderId }: { id: string; folderId: string | null }) =>
    unwrapCommandResult(await commands.movePromptTemplate(id, folderId)),
  );

export const useCreateTemplateFolder = () =>
  useTemplateMutation(TEMPLATE_FOLDERS_KEY, "create", async (input: NewTemplateFolder) =>
    unwrapCommandResult(await commands.createTemplateFolder(input)),
  );

export const useRenameTemplateFolder = () =>
  useTemplateMutation(TEMPLATE_FOLDERS_KEY, "rename", async ({ id, name }: { id: string; name: string }) =>
    unwrapCommandResult(await commands.renameTemplateFolder(id, name)),
  );

export const useMoveTemplateFolder = () =>
  useTemplateMutation(TEMPLATE_FOLDERS_KEY, "move", async ({ id, parentId }: { id: string; parentId: string | null }) =>
    unwrapCommandResult(await commands.moveTemplateFolder(id, parentId)),
  );

export const useDeleteTemplateFolder = () =>
  useTemplateMutation(TEMPLATE_FOLDERS_KEY, "delete", async (id: string) => unwrapCommandResult(await commands.deleteTemplateFolder(id)), [
    PROMPT_TEMPLATES_KEY,
  ]);

export interface TemplateTree {
  tree: FolderTree;
  isLoading: boolean;
  /** The first list that failed to load, so a broken store never looks like an empty one. */
  error: Error | null;
}

/** Both lists as one tree, rebuilt only when a list or the sort changes. */
export function useTemplateTree(sort: TemplateSort = "latest"): TemplateTree {
  const templates = usePromptTemplates();
  const folders = useTemplateFolders();
  const tree = useMemo(() => buildFolderTree(folders.data, templates.data, sort), [folders.data, templates.data, sort]);
  return { tree, isLoading: templates.isLoading || folders.isLoading, error: templates.error ?? folders.error ?? null };
}
