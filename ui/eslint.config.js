// Only the two rules of hooks: they catch faults the type checker cannot see (a hook called
// conditionally, an effect that reads a value it does not list). Style is prettier's job and
// types are tsc's, so nothing else is turned on.
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

export default [
  {
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/ipc/bindings.ts"],
    languageOptions: { parser: tseslint.parser },
    plugins: { "react-hooks": reactHooks },
    linterOptions: { reportUnusedDisableDirectives: "error" },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
];
