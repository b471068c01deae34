// Placeholder of the tool list.
export function MyToolsView() {
  return (
    <div className="flex-1 p-6" data-testid="mytools-view">
      <h2 className="text-lg font-semibold">My Tools</h2>
    </div>
  );
}
