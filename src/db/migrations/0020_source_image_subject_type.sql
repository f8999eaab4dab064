ALTER TABLE source_images ADD COLUMN subject_type TEXT;
ALTER TABLE source_images ADD COLUMN subject_type_source TEXT;
-- Metadata that is not JSON is left alone rather than failing every start-up.
UPDATE source_images
SET subject_type = json_extract(metadata, '$.subjectType'),
    subject_type_source = 'model'
WHERE metadata IS NOT NULL
  AND json_valid(metadata)
  AND json_extract(metadata, '$.subjectType') IS NOT NULL;
UPDATE source_images SET metadata = NULL WHERE subject_type IS NOT NULL;
