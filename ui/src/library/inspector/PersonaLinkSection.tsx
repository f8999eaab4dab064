import { useState } from "react";
import { useT } from "../../i18n";
import { CustomSelect, useToastActions } from "../../shell";
import { useAttachPersonaToImage, useDetachPersonaFromImage, usePersonaMappingsForImage, usePersonas } from "../queries";
import { Saving } from "./Saving";
import { sectionHeading } from "./sectionHeading";

const NO_PERSONA = "__none__";

export function PersonaLinkSection({ sourceImageId }: { sourceImageId: string }) {
  const texts = useT().inspector;
  const personas = usePersonas();
  const mappings = usePersonaMappingsForImage(sourceImageId, true).data;
  const attach = useAttachPersonaToImage();
  const detach = useDetachPersonaFromImage();
  const [saving, setSaving] = useState(false);
  const { showToast } = useToastActions();
  const toasts = useT().imageToasts;

  const mappedIds = new Set((mappings ?? []).map((mapping) => mapping.personaId));
  const mappedInOrder = personas.filter((persona) => mappedIds.has(persona.id));
  const value = mappedInOrder[0]?.id ?? NO_PERSONA;

  const choose = async (chosen: string) => {
    setSaving(true);
    try {
      // Attach first: a failure then leaves the image with its old links rather than none.
      if (chosen !== NO_PERSONA) await attach.mutateAsync({ personaId: chosen, sourceImageId });
      for (const persona of mappedInOrder) {
        if (persona.id !== chosen) await detach.mutateAsync({ personaId: persona.id, sourceImageId });
      }
      showToast(toasts.personaUpdated, "success");
    } catch (error) {
      console.error("Failed to update persona link:", error);
      showToast(toasts.personaUpdateFailed, "error");
    } finally {
      setSaving(false);
    }
  };

  return (
    <section>
      <h3 style={sectionHeading}>{texts.persona}</h3>
      <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
        <div style={{ flex: 1, minWidth: 0 }}>
          <CustomSelect
            aria-label={texts.persona}
            fullWidth
            value={value}
            disabled={saving}
            options={[
              { value: NO_PERSONA, label: texts.noPersona },
              ...personas.map((persona) => ({ value: persona.id, label: persona.name })),
            ]}
            onChange={(chosen) => void choose(chosen)}
          />
        </div>
        {saving && <Saving />}
      </div>
    </section>
  );
}
