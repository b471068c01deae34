import { useQuery } from "@tanstack/react-query";
import { appVersion } from "./api";

export function useAppVersion() {
  return useQuery({ queryKey: ["app-version"], queryFn: () => appVersion() });
}
