import { useT } from "../../i18n";
import { CustomSelect, useToastActions, type SelectOption } from "../../shell";
import { SUBJECT_TYPES } from "../categories";
import { UNCLASSIFIED, subjectTypeLabel, useSetSubjectType } from "../queries";
import { SubjectTypeIcon } from "../SubjectTypeIcon";
import { Saving } from "./Saving";
import { sectionHeading } from "./sectionHeading";

export function SubjectTypeSection({ sourceImageId, subjectType }: { sourceImageId: string; subjectType: string | null }) {
  const setSubjectType = useSetSubjectType();
  const { showToast } = useToastActions();
  const t = useT();
  const toasts = t.imageToasts;
  const options: SelectOption[] = [UNCLASSIFIED, ...SUBJECT_TYPES].map((type) => ({
    value: type,
    label: (
      <span style={{ display: "inline-flex", alignItems: "center", gap: 6 }}>
        <SubjectTypeIcon type={type} />
        {subjectTypeLabel(t, type) ?? type}
      </span>
    ),
  }));
  return (
    <section>
      <h3 style={sectionHeading}>{t.inspector.subjectType}</h3>
      <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
        <CustomSelect
          aria-label={t.inspector.subjectType}
          value={subjectType ?? UNCLASSIFIED}
          options={options}
          disabled={setSubjectType.isPending}
          onChange={(value) =>
            setSubjectType.mutate(
              { id: sourceImageId, subjectType: value === UNCLASSIFIED ? null : value },
              {
                onSuccess: () => showToast(toasts.categoryUpdated, "success"),
                onError: (error) => {
                  console.error("Failed to update subject type:", error);
                  showToast(toasts.categoryUpdateFailed, "error");
                },
              },
            )
          }
        />
        {setSubjectType.isPending && <Saving />}
      </div>
    </section>
  );
}
