const SIZES = { xs: "loading-xs", sm: "loading-sm", md: "loading-md", lg: "loading-lg" } as const;

export function Spinner({ size = "sm", className = "" }: { size?: keyof typeof SIZES; className?: string }) {
  return <span className={`loading loading-spinner ${SIZES[size]} ${className}`} aria-label="Loading" />;
}
