// The brand and deployment values of this build, shared with the C++ programs.
export {
  default_base_domain as DEFAULT_BASE_DOMAIN,
  development_domain as DEVELOPMENT_DOMAIN,
  portal_label as PORTAL_LABEL,
  product_title as PRODUCT_TITLE,
  services_label as SERVICES_LABEL,
  update_service_label as UPDATE_SERVICE_LABEL,
  terminal_label as WEB_TERMINAL_LABEL,
} from '../../core/pkg/buildsettings/settings.json';
