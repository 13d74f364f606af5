-- An account ready for the road of one weighing: a full company profile, a producer
-- and a carrier on the pick list, a waste, a template that matches the producer's
-- weighings, and DWT credentials. psql variables: uid (the new user's id), company.
set search_path = public, extensions;
begin;
insert into public.a_tw_profiles
  (id, company_name, business_address, business_postcode, waste_license_no, waste_carrier_no,
   sic_code, contact_email, legislative_country)
values (:'uid'::uuid, :'company', 'Unit 9, Road Test Estate, Tarnwick', 'TW9 9RT', 'EPR/RT1234AB',
        'CBDU999001', '38210', 'road@test.tarnwick.local', 'England');
with c as (
  insert into public.wtn_pick_list_customers_v2
    (user_id, business_name, address, postcode, default_email, sic_code, waste_carrier_no, roles)
  values (:'uid'::uuid, 'Roadtest Builders Ltd', '1 Test Lane, Northfield', 'NF1 1RT',
          'site@roadtest.example', '41201', null, '["Waste Producer"]'),
         (:'uid'::uuid, 'Roadtest Haulage Ltd', '2 Depot Road, Eastbridge', 'EB1 1RT',
          'ops@roadtest.example', '49410', 'CBDU555001', '["Waste Carrier"]')
  returning id, business_name),
w as (
  insert into public.wtn_pick_list_wastes
    (user_id, waste_name, waste_description, product_ewc, waste_type, waste_contained, recovery_code)
  values (:'uid'::uuid, 'Mixed construction waste', 'Mixed construction and demolition wastes',
          '17 09 04', 'Solid', 'SKI', 'R5')
  returning id)
insert into public.wtn_import_templates
  (user_id, primary_admin_id, name, description, is_active, wtn_type, matching_rules, priority,
   producer_customer_id, use_own_site_as_producer, carrier_customer_id, use_own_site_as_carrier,
   use_own_site_as_consignee, waste_id, transfer_defaults,
   pre_sign_producer, pre_sign_carrier, pre_sign_consignee, pre_sign_config)
select :'uid'::uuid, :'uid'::uuid, 'Roadtest mixed C&D', 'Road test', true, 'single',
       '[{"field": "company_name", "operator": "equals", "value": "Roadtest Builders Ltd"}]', 10,
       (select id from c where business_name = 'Roadtest Builders Ltd'), false,
       (select id from c where business_name = 'Roadtest Haulage Ltd'), false,
       true, (select id from w), '{"legislative_country": "England"}',
       false, false, false, '{"print_name": "", "signature_data_url": null}';
insert into public.dwt_credentials (user_id, api_code)
values (:'uid'::uuid, 'road-' || encode(gen_random_bytes(8), 'hex'));
commit;
