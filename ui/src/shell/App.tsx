export function App() {
  return (
    <main className="app-root">
      <h1>QuillNook</h1>
    </main>
  );
}
