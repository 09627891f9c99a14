// The maker's pages and the review site, and the one way the page opens an address: the system
// browser through `open_url`. The page never opens a window or navigates itself.
import { invokeQuiet } from "./frame.js";

export const PRODUCT_PAGE = "https://www.ziviziruzede.com/kivo/";
export const PHONE_ALERT_GUIDE = "https://www.ziviziruzede.com/kivo/guides/phone-alerts/";
export const REVIEW_PAGE = "https://www.trustpilot.com/review/ziviziruzede.com";
export const SITE_NAME = "ziviziruzede.com";
export const CONTACT_EMAIL = "hello@ziviziruzede.com";

export const openExternal = (url) => invokeQuiet("open_url", { url });
export const NAMING_GUIDE = "https://www.ziviziruzede.com/kivo/guides/naming-cameras/";
