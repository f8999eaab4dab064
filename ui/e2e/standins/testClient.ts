// The OAuth client every test build carries and the stand-in drive accepts: shaped like a
// desktop client's, and known to no real service.
export const TEST_DRIVE_CLIENT = Object.freeze({
  clientId: "100000000000-quillnooktestclient0000000000000.apps.googleusercontent.com",
  clientSecret: "GOCSPX-QuillNookTestClientSecret0000",
});

/** The build-time variables that give a page build its client, with the test client's values. */
export const TEST_DRIVE_CLIENT_ENV = Object.freeze({
  VITE_QN_GOOGLE_CLIENT_ID: TEST_DRIVE_CLIENT.clientId,
  VITE_QN_GOOGLE_CLIENT_SECRET: TEST_DRIVE_CLIENT.clientSecret,
});
