// A picture whose data turned out damaged when its thumbnail was made: the back end answers the
// mark its thumbnail job left in place of the thumbnail's path. Its card says so, and analysis
// leaves it alone instead of sending a broken picture to a model.
import type { SourceImage } from "../ipc";

const DAMAGE_MARK_EXTENSION = ".damaged";

export function isDamagedPicture(image: Pick<SourceImage, "thumbnailLocalPath">): boolean {
  return image.thumbnailLocalPath?.endsWith(DAMAGE_MARK_EXTENSION) ?? false;
}
