// Putting a template into the prompt basket: the Replace / Add to End choice and the dialog that
// fills the template's variables. The dock's Load popover and the editor share it.
import { useCallback, useState } from "react";
import { interpolate, useT } from "../../i18n";
import type { PromptTemplate } from "../../ipc";
import { ConfirmDialog, Modal } from "../../shell";
import { useBasketItems } from "../basket/promptBasketContext";
import { basketItemsFromTemplate, variableValue, variableValuesOf, type LoadMode, type VariableValues } from "../logic/promptTemplateLogic";

export interface TemplateLoader {
  pendingTemplate: PromptTemplate | null;
  requestLoad: (template: PromptTemplate, mode: LoadMode) => void;
  confirmSubstitution: (values: VariableValues) => void;
  cancelSubstitution: () => void;
}

export function useTemplateLoader(): TemplateLoader {
  const basket = useBasketItems();
  const [pending, setPending] = useState<{ template: PromptTemplate; mode: LoadMode } | null>(null);
  const { loadItems, mergeVariableValues } = basket;

  const requestLoad = useCallback(
    (template: PromptTemplate, mode: LoadMode) => {
      if (template.variables.length > 0) setPending({ template, mode });
      else loadItems(basketItemsFromTemplate(template.tags), mode);
    },
    [loadItems],
  );

  const confirmSubstitution = useCallback(
    (values: VariableValues) => {
      if (!pending) return;
      loadItems(basketItemsFromTemplate(pending.template.tags, values), pending.mode);
      mergeVariableValues(values);
      setPending(null);
    },
    [pending, loadItems, mergeVariableValues],
  );

  return {
    pendingTemplate: pending?.template ?? null,
    requestLoad,
    confirmSubstitution,
    cancelSubstitution: useCallback(() => setPending(null), []),
  };
}

export function LoadChoiceDialog({
  onOverwrite,
  onAppend,
  onCancel,
}: {
  onOverwrite: () => void;
  onAppend: () => void;
  onCancel: () => void;
}) {
  const t = useT().promptTemplates;
  return (
    <ConfirmDialog
      title={t.loadIntoBasket}
      message={t.basketNotEmpty}
      cancelLabel={t.cancel}
      actions={[
        { label: t.replaceBasket, tone: "danger", onClick: onOverwrite },
        { label: t.appendToBasket, tone: "accent", onClick: onAppend },
      ]}
      onCancel={onCancel}
      buttonClassName="studio-button"
    />
  );
}

export function FillVariablesDialog({
  template,
  onConfirm,
  onCancel,
  returnFocus,
}: {
  template: PromptTemplate;
  onConfirm: (values: VariableValues) => void;
  onCancel: () => void;
  /** Where the focus goes back when the control that chose the template is gone by then. */
  returnFocus?: () => HTMLElement | null;
}) {
  const t = useT().promptTemplates;
  // Only fields the user typed into are sent; a cleared one is sent blank.
  const [values, setValues] = useState<VariableValues>(variableValuesOf);
  return (
    <Modal
      title={interpolate(t.fillVariablesTitle, { title: template.title })}
      onCancel={onCancel}
      returnFocus={returnFocus}
      width={420}
      footer={
        <>
          <button type="button" className="studio-button" onClick={onCancel}>
            {t.cancel}
          </button>
          <button type="button" className="studio-button" title={t.keepVariableNamesTitle} onClick={() => onConfirm({})}>
            {t.keepVariableNames}
          </button>
          <button type="submit" form="fill-variables-form" className="studio-button accent-glass-button">
            {t.loadIntoBasket}
          </button>
        </>
      }
    >
      <form
        id="fill-variables-form"
        className="fill-variables-form"
        onSubmit={(event) => {
          event.preventDefault();
          onConfirm(values);
        }}
      >
        {template.variables.map((name, index) => (
          <label key={name} className="fill-variable-field">
            <span className="fill-variable-name">{`{${name}}`}</span>
            <input
              className="text-input"
              autoFocus={index === 0}
              placeholder={t.variableValuePlaceholder}
              value={variableValue(values, name) ?? ""}
              onChange={(event) => setValues((current) => variableValuesOf(current, { [name]: event.target.value }))}
            />
          </label>
        ))}
      </form>
    </Modal>
  );
}
