// Placeholder of the public tool library.
export function LibraryView() {
  return (
    <div className="flex-1 p-6" data-testid="library-view">
      <h2 className="text-lg font-semibold">Library</h2>
    </div>
  );
}
