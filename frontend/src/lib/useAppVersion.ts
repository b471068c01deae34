import { useQuery } from "@tanstack/react-query";
import { invoke } from "./bridge";

export function useAppVersion() {
  return useQuery({ queryKey: ["app-version"], queryFn: () => invoke<string>("plugin:app|version") });
}
