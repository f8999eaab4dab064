// Pages built to talk to the stand-in drive carry the test sign-in client, as the browser suites'
// builds do: a page built without a client cannot sign in at all.
import { join } from "node:path";

export async function useTestDriveClient(runnerImport, uiDir) {
  const { module } = await runnerImport(
    join(uiDir, "e2e/standins/testClient.ts"),
    {
      logLevel: "error",
    },
  );
  for (const [name, value] of Object.entries(module.TEST_DRIVE_CLIENT_ENV))
    process.env[name] ||= value;
}
