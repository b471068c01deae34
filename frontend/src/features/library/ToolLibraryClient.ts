import { libraryCatalogUrl } from "../../lib/pageConfig";

export interface CatalogItem {
  id?: string;
  name: string;
  description: string;
  folder: string;
  updated_at: string;
  dependencies?: string[];
}

export interface LibraryTool extends CatalogItem {
  software_type: string;
}

export interface Catalog {
  tools: Record<string, CatalogItem[]>;
}

// The library's repository on the code-hosting site; "View" opens a tool's folder there.
const CODE_HOST = "https://github.com";
const LIBRARY_REPOSITORY = "/lumivane-tools/public-tool-library";

export class ToolLibraryClient {
  private static instance: ToolLibraryClient | undefined;

  static getInstance(): ToolLibraryClient {
    ToolLibraryClient.instance ??= new ToolLibraryClient();
    return ToolLibraryClient.instance;
  }

  // The catalogue lies beside the tools at the library's base address (a build setting the
  // shell hands to the page, overridable at run time).
  async getCatalog(force = false): Promise<Catalog> {
    try {
      let url = libraryCatalogUrl();
      if (force) url += `?t=${Date.now()}`;
      const response = await fetch(url);
      if (!response.ok) throw new Error(`Failed to fetch catalog: ${response.status}`);
      return (await response.json()) as Catalog;
    } catch (error) {
      console.error("Failed to fetch library catalog:", error);
      throw error;
    }
  }

  async getTools(force = false): Promise<LibraryTool[]> {
    const catalog = await this.getCatalog(force);
    return Object.entries(catalog.tools ?? {}).flatMap(([software, items]) =>
      (items ?? []).map((item) => ({ ...item, software_type: software })),
    );
  }

  getToolGithubUrl(tool: LibraryTool): string {
    return `${CODE_HOST}${LIBRARY_REPOSITORY}/tree/main/tools/${tool.software_type}/${tool.folder}`;
  }
}
